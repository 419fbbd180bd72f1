# -*- coding: utf-8 -*-
# Running CVELDAUT on the target and reading its one JSON object. The
# modules decide nothing about the keyboard or the profile themselves: the
# exit status and the object are CVELDAUT's answer, passed on as it gave it.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os


def cveldaut_argument_spec(**more):
    """The options every module has (see the cveldaut documentation fragment), and more."""
    spec = dict(
        cveldaut=dict(type='path', default='CVELDAUT'),
        link=dict(type='str'),
        retry=dict(type='int'),
    )
    spec.update(more)
    return spec


def cveldaut_run(module, action_words, cwd=None):
    """Runs CVELDAUT -json with the module's link options and the action words;
    returns (exit status, object). Fails the module when CVELDAUT cannot be
    found or prints anything but one JSON object (an unknown link, a program
    without -json): then its own words are the message."""
    program = module.params['cveldaut']
    if os.sep not in program:
        program = module.get_bin_path(program, required=True)
    words = [program, '-json']
    if module.params['link'] is not None:
        words += ['-link', module.params['link']]
    if module.params['retry'] is not None:
        words += ['-retry', str(module.params['retry'])]
    words += action_words
    rc, out, err = module.run_command(words, cwd=cwd)
    try:
        answer = json.loads(out)
    except ValueError:
        answer = None
    if not isinstance(answer, dict):
        said = (out.strip() or err.strip() or 'nothing').splitlines()[-1]
        module.fail_json(msg='%s gave no JSON answer: %s' % (program, said), rc=rc, stdout=out, stderr=err, cmd=words)
    return rc, answer
