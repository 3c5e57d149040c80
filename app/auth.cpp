/*
 * Decides whether a client's request may go ahead: first by where it comes from, then by the name
 * and password it carries, PAM's verdict on them and the user's groups. Each test runs only after
 * the one before it has passed, and the first failure sets the status: 401 while no login has been
 * accepted, 403 once the login holds but the group does not. PAM asks for the password through a
 * conversation function that reads the same Credentials object by pointer, so that object must
 * outlive the PAM handle. AuthCallback wraps the whole chain and turns an exception into a
 * refusal.
 */
#include "auth.h"

#include <security/pam_appl.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace thermkit::app {

namespace {

// Copying is deleted so that a second, unwiped password cannot arise by accident. The destructor
// uses explicit_bzero because a plain memset of memory about to be freed may be optimized away.
struct Credentials {
    std::string user;
    std::string password;
    Credentials() = default;
    Credentials(const Credentials &) = delete;
    Credentials &operator=(const Credentials &) = delete;
    ~Credentials() { explicit_bzero(password.data(), password.size()); }
};

// "Basic dXNlcjpwYXNz" as a user name and password.
bool BasicCredentials(const char *field, Credentials &credentials) {
    std::string_view text = field ? field : "";
    constexpr std::string_view kScheme = "Basic ";
    if (text.size() <= kScheme.size() || text.substr(0, kScheme.size()) != kScheme)
        return false;
    const std::string encoded(text.substr(kScheme.size()));
    // Base64 gives at most three bytes for four characters, so the text's own length plus four has
    // room. length goes in as the capacity and comes back as the number of bytes decoded.
    std::vector<char> decoded(encoded.size() + 4);
    int length = static_cast<int>(decoded.size());
    if (!httpDecode64_2(decoded.data(), &length, encoded.c_str()) || length <= 0)
        return false;
    const std::string_view pair(decoded.data(), static_cast<std::size_t>(length));
    const std::size_t colon = pair.find(':');
    // The first colon divides the pair, so a password may hold colons: "bob:a:b" gives the user
    // bob and the password a:b. A colon at position 0 leaves no user name and fails; an empty
    // password passes here and is left to PAM.
    const bool found = colon != std::string_view::npos && colon > 0;
    if (found) {
        credentials.user = pair.substr(0, colon);
        credentials.password = pair.substr(colon + 1);
    }
    explicit_bzero(decoded.data(), decoded.size());
    return found;
}

// PAM asks for the password (and perhaps the user name); it frees the
// answers with free(), so they are made with malloc().
int Conversation(int count, const struct pam_message **messages, struct pam_response **answers,
                 void *data) {
    const Credentials &credentials = *static_cast<const Credentials *>(data);
    if (count <= 0)
        return PAM_CONV_ERR;
    // calloc leaves each resp null, which is the right answer to messages that only inform, and
    // lets the cleanup below free entries that were never filled.
    auto *replies = static_cast<pam_response *>(
        std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (!replies)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const char *answer = nullptr;
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            answer = credentials.password.c_str();
            break;
        case PAM_PROMPT_ECHO_ON:
            answer = credentials.user.c_str();
            break;
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO:
            continue;
        default:
            answer = nullptr;
            break;
        }
        if (!answer || !(replies[i].resp = strdup(answer))) {
            // Entries before i hold a strdup result or null, and free takes both. *answers stays
            // unset, so PAM has nothing to free a second time.
            for (int j = 0; j < i; ++j)
                std::free(replies[j].resp);
            std::free(replies);
            return PAM_CONV_ERR;
        }
    }
    *answers = replies;
    return PAM_SUCCESS;
}

// Empty when PAM takes the login, else why not.
std::string CheckLogin(const char *service, const Credentials &credentials, const char *host) {
    struct pam_conv conversation = {Conversation, const_cast<Credentials *>(&credentials)};
    pam_handle_t *pam = nullptr;
    int status = pam_start(service, credentials.user.c_str(), &conversation, &pam);
    if (status != PAM_SUCCESS)
        return "PAM could not start";
    // The remote host must be known before authentication starts, so that PAM modules can log it
    // or decide by it.
    if (host && *host)
        pam_set_item(pam, PAM_RHOST, host);
    // The first call proves the password; the account check then refuses logins that are correct
    // but not allowed now, such as an expired account.
    status = pam_authenticate(pam, PAM_DISALLOW_NULL_AUTHTOK);
    if (status == PAM_SUCCESS)
        status = pam_acct_mgmt(pam, PAM_DISALLOW_NULL_AUTHTOK);
    // The message is copied into a string before pam_end, because pam_strerror takes the handle
    // that pam_end destroys.
    std::string why = status == PAM_SUCCESS ? "" : pam_strerror(pam, status);
    pam_end(pam, status);
    return why;
}

// Whether the user's primary or supplementary groups hold the group.
bool InGroup(const std::string &user, gid_t group) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    if (found->pw_gid == group)
        return true;
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    // When the array is too small, getgrouplist returns -1 and puts the number needed in count: a
    // user in 100 groups fails with 64 slots, then fits with 100. If count did not grow, it is
    // doubled so that the loop still advances.
    while (getgrouplist(user.c_str(), found->pw_gid, groups.data(), &count) < 0) {
        if (count <= static_cast<int>(groups.size()))
            count = static_cast<int>(groups.size()) * 2;
        groups.resize(static_cast<std::size_t>(count));
    }
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<std::size_t>(i)] == group)
            return true;
    return false;
}

// Writes id only on success. A null or empty name fails without a lookup.
bool GroupId(const char *name, gid_t &id) {
    std::vector<char> buffer(16384);
    group entry{};
    group *found = nullptr;
    if (!name || !*name || getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 ||
        !found)
        return false;
    id = found->gr_gid;
    return true;
}

} // namespace

bool IsLocalAddress(const http_addr_t *address) {
    if (!address)
        return false;
    switch (address->addr.sa_family) {
    case AF_LOCAL:
        return true;
    case AF_INET:
        return (ntohl(address->ipv4.sin_addr.s_addr) >> 24) == 127;
    case AF_INET6: {
        const in6_addr &ip = address->ipv6.sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&ip))
            return true;
        // A mapped address keeps its four IPv4 octets in bytes 12 to 15, so byte 12 is the one to
        // compare.
        return IN6_IS_ADDR_V4MAPPED(&ip) && ip.s6_addr[12] == 127;
    }
    default:
        return false;
    }
}

namespace {

http_status_t Authorize(pappl_client_t *client, const char *groupName, void *data) {
    http_t *http = papplClientGetHTTP(client);
    if (IsLocalAddress(httpGetAddress(http)))
        return HTTP_STATUS_CONTINUE;

    Credentials credentials;
    if (!BasicCredentials(httpGetField(http, HTTP_FIELD_AUTHORIZATION), credentials))
        return HTTP_STATUS_UNAUTHORIZED;
    const char *service = static_cast<const std::string *>(data)->c_str();
    char host[256] = "";
    httpAddrString(httpGetAddress(http), host, sizeof host);
    if (const std::string why = CheckLogin(service, credentials, host); !why.empty()) {
        papplLogClient(client, PAPPL_LOGLEVEL_INFO, "Login of \"%s\" refused by PAM service %s: %s",
                       credentials.user.c_str(), service, why.c_str());
        return HTTP_STATUS_UNAUTHORIZED;
    }
    gid_t admins = 0;
    // The group is looked up by name at each request, so a group created while the server runs
    // counts from the next request on.
    if (!GroupId(groupName, admins)) {
        papplLogClient(client, PAPPL_LOGLEVEL_ERROR,
                       "The administrators' group \"%s\" does not exist; nobody may change "
                       "settings from another host.",
                       groupName ? groupName : "");
        return HTTP_STATUS_FORBIDDEN;
    }
    if (!InGroup(credentials.user, admins)) {
        papplLogClient(client, PAPPL_LOGLEVEL_INFO, "\"%s\" is not in the group \"%s\".",
                       credentials.user.c_str(), groupName);
        return HTTP_STATUS_FORBIDDEN;
    }
    // Set only after both login and group have passed, so a refused name never becomes the
    // client's user name through this function.
    papplClientSetUsername(client, credentials.user.c_str());
    return HTTP_STATUS_CONTINUE;
}

} // namespace

http_status_t AuthCallback(pappl_client_t *client, const char *group, gid_t, void *data) {
    // Nothing may be thrown back into PAPPL; a check that fails refuses.
    try {
        return Authorize(client, group, data);
    } catch (...) {
        return HTTP_STATUS_FORBIDDEN;
    }
}

} // namespace thermkit::app
