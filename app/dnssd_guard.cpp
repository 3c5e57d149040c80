// Without an mDNS daemon, PAPPL 1.3.1 keeps no Avahi client and still
// browses and resolves DNS-SD printers with the missing one, and Avahi then
// aborts the whole server (its assertion on the client): listing devices
// (the web page's "Add Printer", Find-Devices) or opening a dnssd:// device
// was enough. These definitions in the program come before Avahi's own for
// PAPPL's calls: with no client they fail as Avahi fails for a lost daemon,
// which PAPPL reports and goes on from; otherwise they are Avahi's. Whether
// PAPPL got a client is noted for the announcer of new printers.
#include "dnssd_announce.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>

#include <dlfcn.h>

namespace {

template <typename Function> Function *Avahi(const char *name) {
    return reinterpret_cast<Function *>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

AvahiClient *avahi_client_new(const AvahiPoll *poll_api, AvahiClientFlags flags,
                              AvahiClientCallback callback, void *userdata, int *error) {
    static auto *real = Avahi<decltype(avahi_client_new)>("avahi_client_new");
    AvahiClient *client = real ? real(poll_api, flags, callback, userdata, error) : nullptr;
    thermkit::app::NoteMdnsClient(client != nullptr);
    return client;
}

AvahiServiceBrowser *avahi_service_browser_new(AvahiClient *client, AvahiIfIndex interface,
                                               AvahiProtocol protocol, const char *type,
                                               const char *domain, AvahiLookupFlags flags,
                                               AvahiServiceBrowserCallback callback,
                                               void *userdata) {
    static auto *real = Avahi<decltype(avahi_service_browser_new)>("avahi_service_browser_new");
    if (!client || !real)
        return nullptr;
    return real(client, interface, protocol, type, domain, flags, callback, userdata);
}

AvahiServiceResolver *avahi_service_resolver_new(AvahiClient *client, AvahiIfIndex interface,
                                                 AvahiProtocol protocol, const char *name,
                                                 const char *type, const char *domain,
                                                 AvahiProtocol aprotocol, AvahiLookupFlags flags,
                                                 AvahiServiceResolverCallback callback,
                                                 void *userdata) {
    static auto *real =
        Avahi<decltype(avahi_service_resolver_new)>("avahi_service_resolver_new");
    if (!client || !real)
        return nullptr;
    return real(client, interface, protocol, name, type, domain, aprotocol, flags, callback,
                userdata);
}

AvahiRecordBrowser *avahi_record_browser_new(AvahiClient *client, AvahiIfIndex interface,
                                             AvahiProtocol protocol, const char *name,
                                             uint16_t clazz, uint16_t type,
                                             AvahiLookupFlags flags,
                                             AvahiRecordBrowserCallback callback,
                                             void *userdata) {
    static auto *real = Avahi<decltype(avahi_record_browser_new)>("avahi_record_browser_new");
    if (!client || !real)
        return nullptr;
    return real(client, interface, protocol, name, clazz, type, flags, callback, userdata);
}

AvahiEntryGroup *avahi_entry_group_new(AvahiClient *client, AvahiEntryGroupCallback callback,
                                       void *userdata) {
    static auto *real = Avahi<decltype(avahi_entry_group_new)>("avahi_entry_group_new");
    if (!client || !real)
        return nullptr;
    return real(client, callback, userdata);
}

} // extern "C"
