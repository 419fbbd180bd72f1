# -*- coding: utf-8 -*-
# The controller's half of keyboard_profile (and of keyboard_firmware, which
# shares it): src goes to a temporary folder on the target, as the copy
# module sends its src, and the module runs there on that copy. Works over
# any connection (local, SSH) and with become. A profile the module kept
# before replacing it (backup) comes back in its result and is written here,
# on the controller.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

import os
import time

from ansible.errors import AnsibleAction, AnsibleActionFail, AnsibleError
from ansible.module_utils._text import to_bytes, to_text
from ansible.module_utils.parsing.convert_bool import boolean
from ansible.plugins.action import ActionBase


def controller_path(path, task_vars):
    """A path on the controller; a relative one is taken from the playbook's folder."""
    path = os.path.expanduser(path)
    if not os.path.isabs(path):
        path = os.path.join(task_vars.get('playbook_dir') or os.getcwd(), path)
    return path


def write_controller_file(path, text):
    """Writes text to path on the controller, through a temporary file beside
    it, so that a copy is whole or not there."""
    folder = os.path.dirname(path)
    try:
        os.makedirs(folder)
    except OSError:
        # Made meanwhile by the task of another host (forks run side by side).
        if not os.path.isdir(folder):
            raise
    temporary = '%s.%d.tmp' % (path, os.getpid())
    with open(temporary, 'wb') as out:
        out.write(to_bytes(text))
    os.rename(temporary, path)


class ActionModule(ActionBase):

    TRANSFERS_FILES = True
    MODULE = 'orv.velda.keyboard_profile'

    def run(self, tmp=None, task_vars=None):
        task_vars = task_vars or {}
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
            result.update(self._execute_module(module_name=self.MODULE, module_args=args, task_vars=task_vars))
            kept = result.pop('backup_text', None)
            if kept is not None:
                stamp = time.strftime('%Y-%m-%d@%H:%M:%S', time.localtime())
                name = '%s.%s.txt' % (task_vars.get('inventory_hostname', 'keyboard'), stamp)
                path = os.path.join(controller_path(args.get('backup_dir') or 'backups', task_vars), name)
                try:
                    write_controller_file(path, kept)
                except (IOError, OSError) as e:
                    raise AnsibleActionFail('the keyboard was written, but its old profile could not be kept in '
                                            '%s: %s' % (path, to_text(e)), result=result)
                result['backup_file'] = path
        except AnsibleAction as e:
            result.update(e.result)
        finally:
            if local_copy is not None:
                self._loader.cleanup_tmp_file(local_copy)
            self._remove_tmp_path(self._connection._shell.tmpdir)
        return result
