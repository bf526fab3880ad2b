'''BlueZ as the Bluetooth tests script it

The bluez5 template of python-dbusmock, plus:
- AddScriptedAdapter: an adapter whose searches are logged and bring the
  AddInRange devices;
- AddScriptedDevice: a device with a class, flags and service UUIDs;
- AddInRange: a device that appears (InterfacesAdded) when a search starts;
- HearOnDiscovery: a device already there whose RSSI changes when a search
  starts;
- Pair asks the agent that registered last (RequestConfirmation), first about
  a foreign device when ScriptForeignRequest says so, and fails as
  ScriptPairError says (after the agent answered), or never answers when
  ScriptPairHang says so, until CancelPairing;
- ConnectProfile/DisconnectProfile fail per UUID as ScriptProfileError says;
- AgentAnswers: what the agent answered, "<device path> accepted" or
  "<device path> <error name>".
'''

import time

import dbus

from dbusmock import mockobject
from dbusmock.templates import bluez5
from dbusmock.templates.bluez5 import AddAdapter, AddDevice  # noqa: F401  (Mock methods)

BUS_NAME = 'org.bluez'
MAIN_OBJ = '/'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

MOCK = 'org.bluez.Mock'
AGENT_MANAGER = 'org.bluez.AgentManager1'
AGENT = 'org.bluez.Agent1'
DEVICE = 'org.bluez.Device1'
ADAPTER = 'org.bluez.Adapter1'

agents = []          # (sender, path, capability), in order of registration
answers = []
profile_errors = {}  # (device path, method, uuid) -> (name, message)
pair_errors = {}     # device path -> (name, message)
foreign = {}         # device path -> a foreign device path asked about first
hang = set()         # device paths whose Pair answers only CancelPairing
waiting = {}         # device path -> the error callback of a Pair that hangs
in_range = {}        # adapter path -> [(address, name, class)]
heard = []           # device paths whose RSSI changes when a search starts


def install(obj, iface, func):
    obj.methods.setdefault(iface, {})[func.__name__] = (
        func._dbus_in_signature, func._dbus_out_signature, None, func)


def log(obj, name, args):
    obj.call_log.append((int(time.time()), name, args))


def device_path(adapter, address):
    return '/org/bluez/' + adapter + '/dev_' + address.replace(':', '_').upper()


@dbus.service.method(AGENT_MANAGER, in_signature='os', out_signature='', sender_keyword='sender')
def RegisterAgent(manager, path, capability, sender=None):
    log(manager, 'RegisterAgent', [path, capability])
    agents.append((sender, str(path), str(capability)))


@dbus.service.method(AGENT_MANAGER, in_signature='o', out_signature='')
def RequestDefaultAgent(manager, path):
    log(manager, 'RequestDefaultAgent', [path])


@dbus.service.method(ADAPTER, in_signature='', out_signature='')
def StartDiscovery(adapter):
    log(adapter, 'StartDiscovery', [])
    name = adapter.__dbus_object_path__.rsplit('/', 1)[1]
    for address, alias, cls in in_range.pop(adapter.__dbus_object_path__, []):
        path = mockobject.objects['/'].AddDevice(name, address, alias)
        dev = mockobject.objects[path]
        dev.props[DEVICE]['Class'] = dbus.UInt32(cls, variant_level=1)
        install_device(dev)
    for path in heard:
        dev = mockobject.objects[path]
        dev.props[DEVICE]['RSSI'] = dbus.Int16(-42, variant_level=1)
        dev.EmitSignal(dbus.PROPERTIES_IFACE, 'PropertiesChanged', 'sa{sv}as',
                       [DEVICE, {'RSSI': dbus.Int16(-42, variant_level=1)}, []])


@dbus.service.method(ADAPTER, in_signature='', out_signature='')
def StopDiscovery(adapter):
    log(adapter, 'StopDiscovery', [])


@dbus.service.method(DEVICE, in_signature='', out_signature='', async_callbacks=('ok', 'err'))
def Pair(device, ok, err):
    path = device.__dbus_object_path__
    log(device, 'Pair', [])
    if not agents:
        err(dbus.exceptions.DBusException('no agent', name='org.bluez.Error.AuthenticationFailed'))
        return
    sender, agent_path, _ = agents[-1]
    agent = device.connection.get_object(sender, agent_path, introspect=False)

    def ask(about, then):
        def accepted():
            answers.append(about + ' accepted')
            then(True)

        def refused(e):
            answers.append(about + ' ' + e.get_dbus_name())
            then(False)

        agent.RequestConfirmation(dbus.ObjectPath(about), dbus.UInt32(123456), dbus_interface=AGENT,
                                  reply_handler=accepted, error_handler=refused)

    def finish(accepted):
        if path in hang:
            waiting[path] = err
            return
        if path in pair_errors:
            name, message = pair_errors[path]
            err(dbus.exceptions.DBusException(message, name=name))
            return
        if not accepted:
            err(dbus.exceptions.DBusException('Authentication Rejected',
                                              name='org.bluez.Error.AuthenticationRejected'))
            return
        device.props[DEVICE]['Paired'] = dbus.Boolean(True, variant_level=1)
        ok()

    if path in foreign:
        ask(foreign[path], lambda _: ask(path, finish))
    else:
        ask(path, finish)


@dbus.service.method(DEVICE, in_signature='', out_signature='')
def CancelPairing(device):
    path = device.__dbus_object_path__
    log(device, 'CancelPairing', [])
    err = waiting.pop(path, None)
    if err is not None:
        err(dbus.exceptions.DBusException('Authentication Canceled',
                                          name='org.bluez.Error.AuthenticationCanceled'))


def profile(method):
    @dbus.service.method(DEVICE, in_signature='s', out_signature='')
    def call(device, uuid):
        log(device, method, [uuid])
        key = (device.__dbus_object_path__, method, str(uuid).lower())
        if key in profile_errors:
            name, message = profile_errors[key]
            raise dbus.exceptions.DBusException(message, name=name)
    call.__name__ = method
    return call


def install_device(dev):
    install(dev, DEVICE, Pair)
    install(dev, DEVICE, CancelPairing)
    install(dev, DEVICE, profile('ConnectProfile'))
    install(dev, DEVICE, profile('DisconnectProfile'))


@dbus.service.method(MOCK, in_signature='s', out_signature='s')
def AddScriptedAdapter(self, name):
    path = self.AddAdapter(name, 'velmorant-test')
    adapter = mockobject.objects[path]
    install(adapter, ADAPTER, StartDiscovery)
    install(adapter, ADAPTER, StopDiscovery)
    return path


@dbus.service.method(MOCK, in_signature='sssubbbas', out_signature='s')
def AddScriptedDevice(self, adapter, address, name, cls, paired, trusted, connected, uuids):
    path = self.AddDevice(adapter, address, name)
    dev = mockobject.objects[path]
    props = dev.props[DEVICE]
    props['Class'] = dbus.UInt32(cls, variant_level=1)
    props['Paired'] = dbus.Boolean(paired, variant_level=1)
    props['Trusted'] = dbus.Boolean(trusted, variant_level=1)
    props['Connected'] = dbus.Boolean(connected, variant_level=1)
    props['UUIDs'] = dbus.Array(uuids, signature='s', variant_level=1)
    if not name:
        del props['Name']
    install_device(dev)
    return path


@dbus.service.method(MOCK, in_signature='sssu', out_signature='')
def AddInRange(self, adapter, address, name, cls):
    in_range.setdefault('/org/bluez/' + adapter, []).append((address, name, cls))


@dbus.service.method(MOCK, in_signature='s', out_signature='')
def HearOnDiscovery(self, path):
    heard.append(path)


@dbus.service.method(MOCK, in_signature='sssss', out_signature='')
def ScriptProfileError(self, path, method, uuid, name, message):
    profile_errors[(path, method, uuid.lower())] = (name, message)


@dbus.service.method(MOCK, in_signature='sss', out_signature='')
def ScriptPairError(self, path, name, message):
    pair_errors[path] = (name, message)


@dbus.service.method(MOCK, in_signature='s', out_signature='')
def ScriptPairHang(self, path):
    hang.add(path)


@dbus.service.method(MOCK, in_signature='ss', out_signature='')
def ScriptForeignRequest(self, path, foreign_path):
    foreign[path] = foreign_path


@dbus.service.method(MOCK, in_signature='', out_signature='as')
def AgentAnswers(self):
    return dbus.Array(answers, signature='s')


@dbus.service.method(MOCK, in_signature='', out_signature='as')
def Agents(self):
    return dbus.Array([s + ' ' + p + ' ' + c for s, p, c in agents], signature='s')


def load(mock, parameters):
    bluez5.load(mock, parameters)
    manager = mockobject.objects['/org/bluez']
    install(manager, AGENT_MANAGER, RegisterAgent)
    install(manager, AGENT_MANAGER, RequestDefaultAgent)
