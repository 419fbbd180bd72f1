# -*- coding: utf-8 -*-
# The controller's half of keyboard_firmware: src goes to the target as for
# keyboard_profile.
from __future__ import absolute_import, division, print_function
__metaclass__ = type

from ansible_collections.orv.velda.plugins.action.keyboard_profile import ActionModule as ProfileAction


class ActionModule(ProfileAction):

    MODULE = 'orv.velda.keyboard_firmware'
