#!/usr/bin/python
# -*- coding: utf-8 -*-
# The keyboard on its profile: CVELDAUT -json apply on the counter (verify in
# check mode). The action plugin of the same name has copied src there.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: keyboard_profile
short_description: Keep the counter's ORV Compact VELDA keyboard on a profile
description:
  - Copies I(src), a configuration file or a text profile, to the target as M(ansible.builtin.copy) would, and runs
    C(CVELDAUT -json apply) there, which writes the profile to the keyboard only when the keyboard holds another one
    and then reads it back to prove it holds the profile.
  - In check mode it runs C(CVELDAUT -json verify) instead, which only reads the keyboard, and reports as changed the
    counters whose keyboard would be written.
  - In diff mode the fields that differ are shown in the text form of the profile, the keyboard's as before and the
    file's as after.
  - C(CVELDAUT) checks the file (its size and LRC, or the text form) before the keyboard is touched and judges
    everything the keyboard answers; its message is the module's.
author:
  - ORV Keyboard Tools Maintainers (@orv-keyboard-tools)
extends_documentation_fragment:
  - orv.velda.cveldaut
attributes:
  action:
    support: full
    description: An action plugin copies I(src) from the controller to the target.
  check_mode:
    support: full
    description: Reads the keyboard's profile and compares it; writes nothing.
  diff_mode:
    support: full
    description: The fields that differ, each as its line of the text form.
  platform:
    support: full
    platforms: posix
    description: Runs C(CVELDAUT) on the target.
options:
  src:
    description:
      - The profile, a configuration file (the keyboard's 1280 bytes) or a text profile; C(CVELDAUT) tells them apart
        by their content.
      - On the controller, looked up as M(ansible.builtin.copy) looks up its I(src) (a relative path in the role's or
        the playbook's C(files) folder first); a vault-encrypted file is decrypted. On the target when I(remote_src)
        is true.
    type: path
    required: true
  remote_src:
    description:
      - Whether I(src) is already on the target.
    type: bool
    default: false
  backup:
    description:
      - Keep the profile that the keyboard held before it is replaced, as Ansible's own modules keep a file they
        replace. C(CVELDAUT) reads it in the same run that decides the keyboard differs (C(apply -backup)), before
        anything is written; when it cannot be kept, nothing is written.
      - The copy, in the text form of a profile, is brought to the controller into I(backup_dir) as
        C(HOST.YYYY-MM-DD@HH:MM:SS.txt) and its path returned as C(backup_file). A keyboard that already holds the
        profile, and check mode, keep nothing.
      - The copy is a profile itself; I(src) takes it to put the keyboard back.
    type: bool
    default: false
  backup_dir:
    description:
      - The folder on the controller for the copies that I(backup) keeps, made when missing; a relative path is taken
        from the playbook's folder.
    type: path
    default: backups
seealso:
  - module: orv.velda.keyboard_facts
  - module: ansible.builtin.copy
'''

EXAMPLES = r'''
- name: The shop's profile on every counter (the real link needs root)
  orv.velda.keyboard_profile:
    src: shop.txt
  become: true

- name: A profile that a package put on the counter, with more attempts on a slow keyboard
  orv.velda.keyboard_profile:
    src: /usr/share/shop/keyboard.cfg
    remote_src: true
    retry: 10
  become: true

- name: The same, told which link to take, with every field that differed in the log
  orv.velda.keyboard_profile:
    src: shop.cfg
    link: serio:serio0
  become: true
  register: keyboard
- name: Show the fields that differed
  ansible.builtin.debug:
    msg: "{{ keyboard.differences | map(attribute='after') | list }}"

- name: The new profile, with the old one kept on the controller in backups/
  orv.velda.keyboard_profile:
    src: shop.txt
    backup: true
  become: true
'''

RETURN = r'''
msg:
  description: C(CVELDAUT)'s last line, whether the keyboard holds the profile or was changed, or why it failed.
  returned: always
  type: str
  sample: "The keyboard now holds shop.txt: 1 field changed"
keyboard:
  description: The keyboard's identification, as the fact of M(orv.velda.keyboard_facts); null when no keyboard answered.
  returned: always
  type: dict
  sample: {"layout": 1, "layout_name": "U.S.", "msr": true, "device_id": "0x83 0xab",
           "firmware": {"resident": "1.0.2", "application": "1.1.0", "rwconfig": "0.0.3"}}
differences:
  description:
    - The fields in which the keyboard differed from the profile, before anything was written; an empty list when it
      held the profile.
    - Null when the keyboard's profile could not be read and compared (no keyboard, a file that was refused).
  returned: always
  type: list
  elements: dict
  contains:
    field:
      description: The field's name as the editor names it.
      type: str
      sample: PF1
    before:
      description: The field's line of the text form on the keyboard.
      type: str
      sample: "PF1:"
    after:
      description: The field's line of the text form in the profile.
      type: str
      sample: "PF1: Shift A ^A ^Shift"
remaining:
  description:
    - The fields that still differed after the keyboard was written, as its profile read back shows (not in check
      mode); an empty list when it holds the profile.
    - Null when that is not known (nothing was compared, or the profile could not be read back after the download).
  returned: when not in check mode
  type: list
  elements: dict
  sample: []
backup_file:
  description: The path on the controller of the copy of the profile that the keyboard held before it was replaced.
  returned: when I(backup) is true and the profile was sent to the keyboard, also when the task failed after that
  type: str
  sample: backups/till12.2026-12-24@09:00:00.txt
rc:
  description: C(CVELDAUT)'s exit status when it failed, as for M(orv.velda.keyboard_facts).
  returned: failure
  type: int
  sample: 1
link:
  description: The link C(CVELDAUT) took to the keyboard and why it could not be had, as for M(orv.velda.keyboard_facts).
  returned: always
  type: dict
  sample: {"name": "serio", "spec": "serio:serio0", "available": true, "cause": null, "reason": null}
'''

import os

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.orv.velda.plugins.module_utils.cveldaut import (
    cveldaut_argument_spec, cveldaut_message, cveldaut_run)

# The copy that apply -backup writes on the target, in the module's own
# temporary folder; its text goes back to the controller in the result.
BACKUP_NAME = 'keyboard-before.txt'


def profile_diff(differences, file_name):
    """The differing fields as the text form's lines, for Ansible's diff."""
    return dict(
        before_header='keyboard',
        after_header=file_name,
        before=''.join(d['before'] + '\n' for d in differences),
        after=''.join(d['after'] + '\n' for d in differences),
    )


def main():
    module = AnsibleModule(
        argument_spec=cveldaut_argument_spec(
            src=dict(type='path', required=True),
            remote_src=dict(type='bool', default=False),
            backup=dict(type='bool', default=False),
            backup_dir=dict(type='path', default='backups'),
        ),
        supports_check_mode=True,
    )
    # CVELDAUT runs in the file's folder and is given its bare name, so its
    # messages name the file by its own name, not by a temporary folder.
    folder, name = os.path.split(os.path.abspath(module.params['src']))
    action = 'verify' if module.check_mode else 'apply'
    options = []
    backup = None
    if module.params['backup'] and not module.check_mode:
        backup = os.path.join(module.tmpdir, BACKUP_NAME)
        options = ['-backup', backup]
    rc, answer = cveldaut_run(module, [action, name], cwd=folder, options=options)

    # null where CVELDAUT could not find it out (the keyboard's profile was
    # not read): passed on as it is, never as an empty list.
    differences = answer.get('differences')
    result = dict(msg=cveldaut_message(answer, rc, action), keyboard=answer.get('keyboard'),
                  differences=differences, link=answer.get('link'))
    if module.check_mode:
        # verify: status 0 when the keyboard holds the file; 1 with equal
        # false when it holds another profile; any other 1 is a failure.
        changed = rc != 0 and answer.get('equal') is False
        failed = rc != 0 and not changed
    else:
        # apply: status 0 when the keyboard ends up holding the file; changed
        # when the profile read back after the download differs from the one
        # before, and when that is not known (null: a download went out and
        # the profile could not be read back).
        changed = answer.get('changed') is not False
        failed = rc != 0
        result['remaining'] = answer.get('remaining')
    if backup is not None and answer.get('backup'):
        # The action plugin writes it on the controller and returns its path.
        with open(backup) as kept:
            result['backup_text'] = kept.read()
    if module._diff and differences is not None:
        result['diff'] = profile_diff(differences, name)
    if failed:
        module.fail_json(changed=changed, rc=rc, **result)
    module.exit_json(changed=changed, **result)


if __name__ == '__main__':
    main()
