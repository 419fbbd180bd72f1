#!/usr/bin/python
# -*- coding: utf-8 -*-
# New firmware for the counter's keyboard: CVELDAUT -json codeupdate on the
# counter (with -version X.Y.Z it updates only a keyboard that runs another
# version); check mode asks the keyboard which version it runs. The action
# plugin of the same name has copied src there.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: keyboard_firmware
short_description: Roll new firmware out to the counter's ORV Compact VELDA keyboard
description:
  - Copies I(src), a firmware image, to the target as M(ansible.builtin.copy) would, and runs C(CVELDAUT -json
    codeupdate) there, which sends it to the keyboard (about 220 bytes a second, so a large image takes minutes).
  - With I(version) the keyboard is updated only when its application firmware is another version, and after the
    update it is asked which version it runs; the task succeeds only when it is I(version). A second run then changes
    nothing. A keyboard that does not report its firmware version fails and is not updated, since it cannot be
    checked.
  - The image is raw bytes and names no version that C(CVELDAUT) could read, so the version it carries is given as
    I(version).
  - In check mode the keyboard is only asked which firmware it runs (C(CVELDAUT -json query)); the counters that would
    be updated are reported as changed.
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
    description: Asks the keyboard which firmware it runs; sends nothing.
  diff_mode:
    support: none
    description: Firmware has no text to compare.
  platform:
    support: full
    platforms: posix
    description: Runs C(CVELDAUT) on the target.
options:
  src:
    description:
      - The firmware image, at most 65535 bytes, sent to the keyboard as it is.
      - On the controller, looked up as M(ansible.builtin.copy) looks up its I(src); on the target when I(remote_src)
        is true.
    type: path
    required: true
  remote_src:
    description:
      - Whether I(src) is already on the target.
    type: bool
    default: false
  version:
    description:
      - The application firmware version that I(src) carries, C(X.Y.Z) with three numbers 0 to 9 (the keyboard reports
        one digit each).
      - When given, only a keyboard that runs another version is updated, and the update counts only when the keyboard
        reports this version afterwards. When not given, every keyboard is updated, on every run.
    type: str
seealso:
  - module: orv.velda.keyboard_facts
'''

EXAMPLES = r'''
- name: Application firmware 1.2.0 on every keyboard that runs another
  orv.velda.keyboard_firmware:
    src: keyboard-1.2.0.bin
    version: 1.2.0
  become: true

- name: Which counters would be updated
  orv.velda.keyboard_firmware:
    src: keyboard-1.2.0.bin
    version: 1.2.0
  check_mode: true
  become: true
'''

RETURN = r'''
msg:
  description:
    - C(CVELDAUT)'s message; when the keyboard could not be reached, with the link's reason and what to do about it.
  returned: always
  type: str
  sample: The keyboard runs application firmware v1.2.0 now
before:
  description: The firmware versions the keyboard reported before the update; null when it reported none.
  returned: always
  type: dict
  sample: {"resident": "1.0.2", "application": "1.1.0", "rwconfig": "0.0.3"}
after:
  description: The firmware versions the keyboard reported after the update; null when nothing was sent, in check
    mode, or when it reported none.
  returned: always
  type: dict
  sample: {"resident": "1.0.2", "application": "1.2.0", "rwconfig": "0.0.3"}
version:
  description: The version asked for with I(version); null without it.
  returned: always
  type: str
  sample: 1.2.0
bytes:
  description: The size of the image sent; null when the file was not read (check mode, no keyboard).
  returned: always
  type: int
  sample: 48213
keyboard:
  description: The keyboard's identification, as the fact of M(orv.velda.keyboard_facts); null when no keyboard
    answered.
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
import re

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.orv.velda.plugins.module_utils.cveldaut import (
    cveldaut_argument_spec, cveldaut_message, cveldaut_run)


def check_mode_result(module, version):
    """What a real run would do, from the versions the keyboard reports: the
    same judgement as CVELDAUT's codeupdate -version, which sends nothing to
    a keyboard on the version and refuses one that reports none."""
    rc, answer = cveldaut_run(module, ['query'])
    keyboard = answer.get('keyboard')
    before = keyboard.get('firmware') if isinstance(keyboard, dict) else None
    result = dict(keyboard=keyboard, link=answer.get('link'), before=before, after=None, version=version, bytes=None,
                  msg=cveldaut_message(answer, rc, 'query'))
    if rc != 0:
        module.fail_json(rc=rc, **result)
    running = before.get('application') if isinstance(before, dict) else None
    if version is None:
        result['msg'] = 'The keyboard would be updated'
        return True, result
    if running is None:
        result['msg'] = ('The keyboard does not report its firmware version: -version %s cannot be checked, '
                         'nothing was sent' % version)
        module.fail_json(**result)
    if running == version:
        result['msg'] = 'The keyboard runs application firmware v%s already: nothing would be sent' % version
        return False, result
    result['msg'] = 'The keyboard runs application firmware v%s and would be updated to v%s' % (running, version)
    return True, result


def main():
    module = AnsibleModule(
        argument_spec=cveldaut_argument_spec(
            src=dict(type='path', required=True),
            remote_src=dict(type='bool', default=False),
            version=dict(type='str'),
        ),
        supports_check_mode=True,
    )
    version = module.params['version']
    if version is not None and not re.match(r'^[0-9]\.[0-9]\.[0-9]$', version):
        module.fail_json(msg='version must be X.Y.Z, three numbers 0 to 9 (1.2.0), not %s' % version)
    if module.check_mode:
        changed, result = check_mode_result(module, version)
        module.exit_json(changed=changed, **result)
    # CVELDAUT runs in the file's folder and is given its bare name, so its
    # messages name the file by its own name, not by a temporary folder.
    folder, name = os.path.split(os.path.abspath(module.params['src']))
    options = ['-version', version] if version is not None else []
    rc, answer = cveldaut_run(module, ['codeupdate', name], cwd=folder, options=options)
    result = dict(msg=cveldaut_message(answer, rc, 'codeupdate'), keyboard=answer.get('keyboard'),
                  link=answer.get('link'), before=answer.get('before'), after=answer.get('after'),
                  version=answer.get('version'), bytes=answer.get('bytes'))
    # Changed whenever the update was begun, also when it failed: the
    # keyboard may hold part of it.
    changed = answer.get('changed') is True
    if rc != 0:
        module.fail_json(changed=changed, rc=rc, **result)
    module.exit_json(changed=changed, **result)


if __name__ == '__main__':
    main()
