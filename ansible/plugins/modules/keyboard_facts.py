#!/usr/bin/python
# -*- coding: utf-8 -*-
# The keyboard's identification as facts: CVELDAUT -json query on the counter.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
module: keyboard_facts
short_description: Identify the counter's ORV Compact VELDA keyboard
description:
  - Runs C(CVELDAUT -json query) on the target and sets the keyboard's identification as the fact C(velda_keyboard),
    that is its layout, whether it has a magnetic stripe reader (MSR), its three firmware versions and its device ID.
  - Fails with C(CVELDAUT)'s message when no keyboard answers.
  - Only asks the keyboard; nothing is written to it.
author:
  - ORV Keyboard Tools Maintainers (@orv-keyboard-tools)
extends_documentation_fragment:
  - orv.velda.cveldaut
attributes:
  check_mode:
    support: full
    description: The query writes nothing, so it runs in check mode as well.
  diff_mode:
    support: none
    description: There is nothing to compare.
  facts:
    support: full
    description: Sets C(velda_keyboard).
  platform:
    support: full
    platforms: posix
    description: Runs C(CVELDAUT) on the target.
options: {}
seealso:
  - module: orv.velda.keyboard_profile
'''

EXAMPLES = r'''
- name: Identify the keyboard (the real link needs root)
  orv.velda.keyboard_facts:
  become: true

- name: Counters with an MSR get the card-reader profile
  ansible.builtin.debug:
    msg: "{{ inventory_hostname }}: {{ ansible_facts.velda_keyboard.layout_name }} layout"
  when: ansible_facts.velda_keyboard.msr

- name: Try a playbook on the emulated keyboard (no keyboard, no root)
  orv.velda.keyboard_facts:
    link: sim:clock=virtual
'''

RETURN = r'''
ansible_facts:
  description: The facts set.
  returned: success
  type: complex
  contains:
    velda_keyboard:
      description: The keyboard's identification as C(CVELDAUT -json query) reports it.
      returned: success
      type: dict
      contains:
        layout:
          description: The layout code the keyboard reports.
          type: int
          sample: 1
        layout_name:
          description: The layout's name, one of C(U.S.), C(European), C(Brazilian), C(Japanese), C(unknown).
          type: str
          sample: U.S.
        msr:
          description: Whether the keyboard has a magnetic stripe reader; null when its answer did not say.
          type: bool
          sample: true
        firmware:
          description: The resident, application and RWConfig firmware versions; null when the keyboard did not report them.
          type: dict
          sample: {"resident": "1.0.2", "application": "1.1.0", "rwconfig": "0.0.3"}
        device_id:
          description: The keyboard's device ID, two bytes in hexadecimal; null when it did not report one.
          type: str
          sample: 0x83 0xab
msg:
  description:
    - C(CVELDAUT)'s message when it failed; when the keyboard could not be reached, with the link's reason and what to
      do about it.
  returned: failure
  type: str
  sample: "Message : Couldn't Found ORV Compact VELDA Keyboard (link serio:serio0: the link works, but no ORV Compact
    VELDA keyboard answered the query); no keyboard answered: check the cable and that an ORV Compact VELDA keyboard
    is attached"
rc:
  description:
    - C(CVELDAUT)'s exit status when it failed (Ansible takes a task that returns another status than 0 as failed, so
      it is returned on failure only).
  returned: failure
  type: int
  sample: 1
link:
  description: The link C(CVELDAUT) took to the keyboard, as its C(-json) object gives it.
  returned: always
  type: dict
  contains:
    name:
      description: The link, one of C(sim), C(port), C(serio); null when none could be chosen.
      type: str
      sample: serio
    spec:
      description: The link as given with I(link), or the one C(CVELDAUT) chose; null when I(link) was given empty.
      type: str
      sample: serio:serio0
    available:
      description: Whether the link could be opened; null when it was not tried.
      type: bool
      sample: true
    cause:
      description:
        - Why the keyboard could not be reached, null when it could.
        - C(access) no permission (the task needs become), C(module) serio_raw missing, C(busy) another program holds
          the keyboard, C(absent) no such port or device, C(option) a wrong I(link), C(no_answer) no keyboard answered.
      type: str
      sample: null
    reason:
      description: The link's own words for why it could not be had; null when it could.
      type: str
      sample: null
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.orv.velda.plugins.module_utils.cveldaut import (
    cveldaut_argument_spec, cveldaut_message, cveldaut_run)


def main():
    module = AnsibleModule(argument_spec=cveldaut_argument_spec(), supports_check_mode=True)
    rc, answer = cveldaut_run(module, ['query'])
    keyboard = answer.get('keyboard')
    link = answer.get('link')
    if rc != 0 or not isinstance(keyboard, dict):
        module.fail_json(msg=cveldaut_message(answer, rc or 1, 'query'), rc=rc, link=link)
    module.exit_json(changed=False, link=link, ansible_facts=dict(velda_keyboard=keyboard))


if __name__ == '__main__':
    main()
