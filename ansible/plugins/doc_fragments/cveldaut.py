# -*- coding: utf-8 -*-
# Options and notes that every module of the collection shares: the way to
# CVELDAUT and from it to the keyboard.
from __future__ import absolute_import, division, print_function
__metaclass__ = type


class ModuleDocFragment(object):

    DOCUMENTATION = r'''
options:
  cveldaut:
    description:
      - The C(CVELDAUT) program on the target.
      - A bare name is looked up in the target's C(PATH) (and the C(sbin) folders); a path is used as it is.
    type: path
    default: CVELDAUT
  link:
    description:
      - The way from C(CVELDAUT) to the keyboard, given to it as C(-link LINK).
      - C(port) for direct port access, C(serio:/dev/serio_raw0) or C(serio:serio0) for the kernel's serio port,
        C(sim:OPTIONS) for the emulated keyboard (for trying a playbook without a keyboard).
      - When not given, C(CVELDAUT) takes the real link that can work on the counter (see its manual page).
    type: str
  retry:
    description:
      - Number of attempts of the query and of reading the keyboard's profile, given as C(-retry RETRY); 1 or more.
      - When not given, C(CVELDAUT)'s own default (5).
    type: int
requirements:
  - C(CVELDAUT) on the target, of the keyboard tools that know its C(-json) option.
notes:
  - Every answer comes from C(CVELDAUT -json) on the target; the module adds no judgement of its own, so a playbook and
    a technician running C(CVELDAUT) at the counter get the same answers.
  - The real links need root, so tasks that use them need C(become=true). Binding the kernel's serio port
    (C(serio:serioN), and the default on most PCs) writes C(/sys/bus/serio/devices/serioN/drvctl) and may load the
    C(serio_raw) module; direct port access (C(port)) needs root or C(CAP_SYS_RAWIO). A C(/dev/serio_raw0) node is
    root's unless a udev rule gives it to a group. The emulated keyboard (C(sim)) needs no privileges.
  - While C(CVELDAUT) talks to the keyboard, keys typed at the counter do not reach its system.
  - When the keyboard cannot be reached, the failure message names the link's reason (no permission, serio_raw
    missing, the keyboard held by another program, no such port or device, no keyboard answering) and what to do
    about it, and C(link) holds C(CVELDAUT)'s C(link) object.
'''
