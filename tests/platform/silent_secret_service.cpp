// A Secret Service that never answers: it owns the bus name and the service object, and leaves
// every method call without a reply. The keyring calls must give up on their own.
#include <gio/gio.h>

#include <cstdio>

namespace {

// Declares the methods that GDBus accepts for this interface. A call to a method not declared here
// would be answered with an error at once instead of being left waiting.
const gchar kIntrospection[] =
    "<node><interface name='org.freedesktop.Secret.Service'>"
    "<method name='OpenSession'><arg type='s' direction='in'/><arg type='v' direction='in'/>"
    "<arg type='v' direction='out'/><arg type='o' direction='out'/></method>"
    "<method name='SearchItems'><arg type='a{ss}' direction='in'/>"
    "<arg type='ao' direction='out'/><arg type='ao' direction='out'/></method>"
    "<method name='ReadAlias'><arg type='s' direction='in'/><arg type='o' direction='out'/></method>"
    "<property name='Collections' type='ao' access='read'/>"
    "</interface></node>";

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
             GDBusMethodInvocation* invocation, gpointer)
{
    // With neither a value nor an error returned, the caller's wait ends only through its own
    // time-out.
    g_object_ref(invocation);  // kept, never answered
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**, gpointer)
{
    // Unlike the methods, a property read is answered, with an empty array of object paths.
    return g_variant_new_objv(nullptr, 0);
}

const GDBusInterfaceVTable kVtable = {on_call, on_get_property, nullptr, {}};

void on_bus(GDBusConnection* connection, const gchar*, gpointer node)
{
    // GDBus calls this before it asks for the name, so the object is already in place when clients
    // can find the service.
    g_dbus_connection_register_object(connection, "/org/freedesktop/secrets",
                                      static_cast<GDBusNodeInfo*>(node)->interfaces[0], &kVtable, nullptr, nullptr,
                                      nullptr);
}

void on_name(GDBusConnection*, const gchar*, gpointer)
{
    std::puts("ready");
    // Output to a pipe is buffered, so without the flush a script waiting for this word would not
    // see it.
    std::fflush(stdout);
}

}  // namespace

int main()
{
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.secrets", G_BUS_NAME_OWNER_FLAGS_NONE, on_bus, on_name, nullptr,
                   node, nullptr);
    // Nothing quits the loop, so the process runs until it is ended from outside.
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
    return 0;
}
