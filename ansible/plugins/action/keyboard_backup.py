# -*- coding: utf-8 -*-
# The controller's half of keyboard_backup: the module reads the keyboard's
# profile on the target and returns its text form; here it is kept as
# DEST/HOST.txt, written only when it differs from what is there (check mode
# writes nothing and reports what would change).
from __future__ import absolute_import, division, print_function
__metaclass__ = type

import os

from ansible.errors import AnsibleAction, AnsibleActionFail
from ansible.module_utils._text import to_text
from ansible.plugins.action import ActionBase
from ansible_collections.orv.velda.plugins.action.keyboard_profile import controller_path, write_controller_file


class ActionModule(ActionBase):

    def run(self, tmp=None, task_vars=None):
        task_vars = task_vars or {}
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp  # no longer has any effect
        args = self._task.args.copy()
        try:
            result.update(self._execute_module(module_name='orv.velda.keyboard_backup', module_args=args,
                                               task_vars=task_vars))
            text = result.pop('text', None)
            if result.get('failed') or text is None:
                return result
            path = os.path.join(controller_path(args['dest'], task_vars),
                                '%s.txt' % task_vars.get('inventory_hostname', 'keyboard'))
            try:
                with open(path, 'rb') as kept:
                    before = to_text(kept.read(), errors='surrogate_or_strict')
            except (IOError, OSError):
                before = None
            result['backup_file'] = path
            result['changed'] = before != text
            if result['changed'] and self._task.diff:
                result['diff'] = dict(before_header=path if before is not None else '(none)', after_header='keyboard',
                                      before=before or '', after=text)
            if result['changed'] and not self._task.check_mode:
                try:
                    write_controller_file(path, text)
                except (IOError, OSError) as e:
                    raise AnsibleActionFail('%s could not be written: %s' % (path, to_text(e)))
        except AnsibleAction as e:
            result.update(e.result)
        finally:
            self._remove_tmp_path(self._connection._shell.tmpdir)
        return result
