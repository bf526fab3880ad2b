'''A small AccountsService for tests: FindUserById answers one user object
whose SetAutomaticLogin sets its AutomaticLogin property.'''

import dbus

BUS_NAME = 'org.freedesktop.Accounts'
MAIN_OBJ = '/org/freedesktop/Accounts'
MAIN_IFACE = 'org.freedesktop.Accounts'
SYSTEM_BUS = True

USER_PATH = '/org/freedesktop/Accounts/User1000'
USER_IFACE = 'org.freedesktop.Accounts.User'


def load(mock, parameters):
    mock.AddMethod(MAIN_IFACE, 'FindUserById', 'x', 'o', 'ret = dbus.ObjectPath("%s")' % USER_PATH)
    mock.AddObject(USER_PATH, USER_IFACE, {'AutomaticLogin': False}, [
        ('SetAutomaticLogin', 'b', '',
         'self.UpdateProperties("%s", {"AutomaticLogin": args[0]})' % USER_IFACE),
    ])
