# -*- coding: utf-8 -*-
# Running CVELDAUT on the target and reading its one JSON object. The
# modules decide nothing about the keyboard or the profile themselves: the
# exit status and the object are CVELDAUT's answer, passed on as it gave it.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os

# What to do about each cause of a link failure that CVELDAUT reports in its
# "link" object.
LINK_HINTS = {
    'access': 'the link needs root: run the task with become: true',
    'module': 'the serio_raw driver is missing: load it on the counter (modprobe serio_raw) or install it',
    'busy': 'another program holds the keyboard or its port: let it end, then run the task again',
    'absent': 'the counter has no such keyboard port or device: check the link option and the hardware',
    'option': 'the link option is wrong: check it (sim, port, serio:/dev/serio_raw0, serio:serio0)',
    'no_answer': 'no keyboard answered: check the cable and that an ORV Compact VELDA keyboard is attached',
}


def cveldaut_argument_spec(**more):
    """The options every module has (see the cveldaut documentation fragment), and more."""
    spec = dict(
        cveldaut=dict(type='path', default='CVELDAUT'),
        link=dict(type='str'),
        retry=dict(type='int'),
    )
    spec.update(more)
    return spec


def cveldaut_run(module, action_words, cwd=None, options=None):
    """Runs CVELDAUT -json with the module's link options, `options` (more
    words before the action) and the action words; returns (exit status,
    object). Fails the module when retry is out of range, or when CVELDAUT
    cannot be found or prints anything but one JSON object (a program without
    -json): then its own words are the message."""
    retry = module.params['retry']
    if retry is not None and retry < 1:
        module.fail_json(msg='retry must be 1 or more, not %d: it is the number of attempts' % retry)
    program = module.params['cveldaut']
    if os.sep not in program:
        program = module.get_bin_path(program, required=True)
    words = [program, '-json']
    if module.params['link'] is not None:
        words += ['-link', module.params['link']]
    if retry is not None:
        words += ['-retry', str(retry)]
    words += list(options or []) + list(action_words)
    rc, out, err = module.run_command(words, cwd=cwd)
    try:
        answer = json.loads(out)
    except ValueError:
        answer = None
    if not isinstance(answer, dict):
        said = (out.strip() or err.strip() or 'nothing').splitlines()[-1]
        module.fail_json(msg='%s gave no JSON answer: %s' % (program, said), rc=rc, stdout=out, stderr=err, cmd=words)
    return rc, answer


def cveldaut_message(answer, rc, action):
    """CVELDAUT's message; when the keyboard could not be reached, with the
    link's reason and what to do about it."""
    message = answer.get('message') or 'CVELDAUT %s ended with status %d' % (action, rc)
    link = answer.get('link') or {}
    cause = link.get('cause')
    if rc != 0 and cause in LINK_HINTS:
        spec = link.get('spec') or link.get('name') or 'the default link'
        message += ' (link %s: %s); %s' % (spec, link.get('reason') or cause, LINK_HINTS[cause])
    return message
