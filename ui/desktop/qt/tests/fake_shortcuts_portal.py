'''A desktop portal with only GlobalShortcuts, as a python3-dbusmock template, for tests.

CreateSession and BindShortcuts land in the mock's call log and answer through their Request
object's Response signal, as the real portal does, a moment after the call returned.
BindShortcuts binds every shortcut and describes its trigger, unless one is described "refuse":
then it answers as refused by the user. Activated is emitted with the mock's EmitSignal.
'''

import dbus
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.GlobalShortcuts'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddProperty(MAIN_IFACE, 'version', dbus.UInt32(1))


def _path(kind, sender, token):
    return '/org/freedesktop/portal/desktop/%s/%s/%s' % (kind, sender[1:].replace('.', '_'), token)


def _respond(mock, path, code, results):
    mock.AddObject(path, 'org.freedesktop.portal.Request', {}, [])

    def emit():
        mock.EmitSignalDetailed('org.freedesktop.portal.Request', 'Response', 'ua{sv}',
                                [dbus.UInt32(code), dbus.Dictionary(results, signature='sv')],
                                {'path': path})
        return False
    GLib.timeout_add(20, emit)
    return dbus.ObjectPath(path)


@dbus.service.method(MAIN_IFACE, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
def CreateSession(self, options, sender=None):
    session = _path('session', sender, options['session_handle_token'])
    self.AddObject(session, 'org.freedesktop.portal.Session', {},
                   [('Close', '', '', '')])
    return _respond(self, _path('request', sender, options['handle_token']), 0,
                    {'session_handle': dbus.ObjectPath(session)})


@dbus.service.method(MAIN_IFACE, in_signature='oa(sa{sv})sa{sv}', out_signature='o',
                     sender_keyword='sender')
def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
    request = _path('request', sender, options['handle_token'])
    if any(props.get('description') == 'refuse' for _, props in shortcuts):
        return _respond(self, request, 1, {})
    bound = dbus.Array([dbus.Struct((sid, dbus.Dictionary(
        {'description': props['description'],
         'trigger_description': 'Press ' + props.get('preferred_trigger', 'anything')},
        signature='sv'))) for sid, props in shortcuts], signature='(sa{sv})')
    return _respond(self, request, 0, {'shortcuts': bound})
