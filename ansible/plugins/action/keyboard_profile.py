# -*- coding: utf-8 -*-
# The controller's half of keyboard_profile: src goes to a temporary folder
# on the target, as the copy module sends its src, and the module runs there
# on that copy. Works over any connection (local, SSH) and with become.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

import os

from ansible.errors import AnsibleAction, AnsibleActionFail, AnsibleError
from ansible.module_utils._text import to_text
from ansible.module_utils.parsing.convert_bool import boolean
from ansible.plugins.action import ActionBase

MODULE = 'orv.velda.keyboard_profile'


class ActionModule(ActionBase):

    TRANSFERS_FILES = True

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp  # no longer has any effect
        args = self._task.args.copy()
        src = args.get('src')
        local_copy = None
        try:
            # Without src the module itself refuses, with Ansible's message.
            if src is not None and not boolean(args.get('remote_src', False), strict=False):
                try:
                    found = self._find_needle('files', src)
                    local_copy = self._loader.get_real_file(found, decrypt=True)
                except AnsibleError as e:
                    raise AnsibleActionFail(to_text(e))
                shell = self._connection._shell
                # The copy keeps the file's name: CVELDAUT's messages name it.
                remote = shell.join_path(shell.tmpdir, os.path.basename(found))
                self._transfer_file(local_copy, remote)
                self._fixup_perms2((shell.tmpdir, remote))
                args['src'] = remote
            result.update(self._execute_module(module_name=MODULE, module_args=args, task_vars=task_vars))
        except AnsibleAction as e:
            result.update(e.result)
        finally:
            if local_copy is not None:
                self._loader.cleanup_tmp_file(local_copy)
            self._remove_tmp_path(self._connection._shell.tmpdir)
        return result
