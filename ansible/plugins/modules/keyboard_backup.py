#!/usr/bin/python
# -*- coding: utf-8 -*-
# The keyboard's profile as text on the controller: CVELDAUT -json upload on
# the counter into a temporary file, CVELDAUT -json show for its text form;
# the action plugin of the same name keeps it in DEST/HOST.txt.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: keyboard_backup
short_description: Keep the profile of the counter's ORV Compact VELDA keyboard as text on the controller
description:
  - Reads the keyboard's profile on the target (C(CVELDAUT -json upload)) and brings its text form (C(CVELDAUT -json
    show)) to the controller as I(dest)C(/HOST.txt), one file per counter, named by its inventory name.
  - The file is written only when the keyboard's profile differs from it, so a second run changes nothing and a
    fleet's profiles can be kept under version control.
  - Only reads the keyboard; nothing is written to it. In check mode the keyboard is read all the same and nothing is
    written on the controller; the counters whose file would change are reported as changed.
  - The file is a profile itself; M(orv.velda.keyboard_profile) takes it to put the keyboard back.
author:
  - ORV Keyboard Tools Maintainers (@orv-keyboard-tools)
extends_documentation_fragment:
  - orv.velda.cveldaut
attributes:
  action:
    support: full
    description: An action plugin writes the copy on the controller.
  check_mode:
    support: full
    description: Reads the keyboard and compares; writes nothing on the controller.
  diff_mode:
    support: full
    description: The file as it was and the keyboard's profile, in the text form.
  platform:
    support: full
    platforms: posix
    description: Runs C(CVELDAUT) on the target.
options:
  dest:
    description:
      - The folder on the controller for the copies, made when missing; a relative path is taken from the playbook's
        folder.
    type: path
    required: true
seealso:
  - module: orv.velda.keyboard_profile
'''

EXAMPLES = r'''
- name: Every counter's keyboard profile in profiles/ beside the playbook
  orv.velda.keyboard_backup:
    dest: profiles
  become: true

- name: Which counters' keyboards hold something else than their copy
  orv.velda.keyboard_backup:
    dest: profiles
  check_mode: true
  diff: true
  become: true
'''

RETURN = r'''
msg:
  description:
    - C(CVELDAUT)'s message; when the keyboard could not be reached, with the link's reason and what to do about it.
  returned: always
  type: str
  sample: "ORV Compact VELDA Keyboard profile upload complete ."
backup_file:
  description: The copy's path on the controller.
  returned: success
  type: str
  sample: /srv/fleet/profiles/till12.txt
keyboard:
  description: The keyboard's identification, as the fact of M(orv.velda.keyboard_facts) (without its device ID); null
    when no keyboard answered.
  returned: always
  type: dict
  sample: {"layout": 1, "layout_name": "U.S.", "msr": true, "device_id": null,
           "firmware": {"resident": "1.0.2", "application": "1.1.0", "rwconfig": "0.0.3"}}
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


def main():
    module = AnsibleModule(argument_spec=cveldaut_argument_spec(dest=dict(type='path', required=True)),
                           supports_check_mode=True)
    uploaded = os.path.join(module.tmpdir, 'keyboard.cfg')
    rc, answer = cveldaut_run(module, ['upload', uploaded])
    result = dict(msg=cveldaut_message(answer, rc, 'upload'), keyboard=answer.get('keyboard'), link=answer.get('link'))
    if rc != 0:
        module.fail_json(rc=rc, **result)
    shown_rc, shown = cveldaut_run(module, ['show', uploaded])
    if shown_rc != 0 or not isinstance(shown.get('text'), str):
        result['msg'] = shown.get('message') or 'CVELDAUT show ended with status %d' % shown_rc
        module.fail_json(rc=shown_rc or 1, **result)
    # The action plugin compares it with the copy on the controller.
    module.exit_json(changed=False, text=shown['text'], **result)


if __name__ == '__main__':
    main()
