/*
 * Decides whether a request may print or change settings. AuthCallback wraps Authorize, which lets
 * requests without a group through, then tries the uid the kernel reports for the connection, and
 * after that takes the name and password of the Authorization header to PAM through CheckLogin and
 * Conversation. A PAM login alone does not open the settings: the user must pass IsAdministrator
 * too. The name settled on goes to PAPPL with papplClientSetUsername. IsLocalAddress stands apart
 * from that path and only classifies an address.
 */
#include "auth.h"

#include "log.h"
#include "peer.h"

#include <security/pam_appl.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace thermkit::app {

namespace {

// Holds one login's name and password. Copying is deleted so that the buffer the destructor wipes
// is not duplicated by a copy of the object.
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
    // The "<=" also turns away a bare "Basic " with nothing after it; a null field has become
    // empty text and ends here too.
    if (text.size() <= kScheme.size() || text.substr(0, kScheme.size()) != kScheme)
        return false;
    const std::string encoded(text.substr(kScheme.size()));
    // Decoded text is shorter than its base64 form: the 12 characters "dXNlcjpwYXNz" become the 9
    // bytes "user:pass", so this size has room to spare.
    std::vector<char> decoded(encoded.size() + 4);
    int length = static_cast<int>(decoded.size());
    // length goes in as the buffer's size and comes back as the number of bytes decoded.
    if (!httpDecode64_2(decoded.data(), &length, encoded.c_str()) || length <= 0)
        return false;
    const std::string_view pair(decoded.data(), static_cast<std::size_t>(length));
    // The first colon splits the pair, so a password may hold colons: "user:a:b" gives "user" and
    // "a:b". A colon at position 0 means an empty user name and is refused, while an empty
    // password is left for PAM to judge.
    const std::size_t colon = pair.find(':');
    const bool found = colon != std::string_view::npos && colon > 0;
    if (found) {
        credentials.user = pair.substr(0, colon);
        credentials.password = pair.substr(colon + 1);
    }
    // The buffer holds the password in clear, so it is wiped on both outcomes before the vector
    // frees it.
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
    // calloc leaves each resp null, which is the right reply to a message that needs no answer and
    // lets the cleanup below free any entry.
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
        // Messages that only inform get no answer; continue moves on to the next one and so skips
        // the null check below.
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO:
            continue;
        default:
            answer = nullptr;
            break;
        }
        // An unknown style or a failed strdup ends the conversation. PAM takes over the array only
        // with PAM_SUCCESS, so the replies made so far are freed here.
        if (!answer || !(replies[i].resp = strdup(answer))) {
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
    // Set before authentication so that the service's modules can see where the login comes from.
    if (host && *host)
        pam_set_item(pam, PAM_RHOST, host);
    // The account check runs only after the password is accepted, so a right password can still be
    // refused, for example for an expired account.
    status = pam_authenticate(pam, PAM_DISALLOW_NULL_AUTHTOK);
    if (status == PAM_SUCCESS)
        status = pam_acct_mgmt(pam, PAM_DISALLOW_NULL_AUTHTOK);
    // The text is fetched while the handle still exists; pam_end destroys it.
    std::string why = status == PAM_SUCCESS ? "" : pam_strerror(pam, status);
    pam_end(pam, status);
    return why;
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
        return IN6_IS_ADDR_V4MAPPED(&ip) && ip.s6_addr[12] == 127;
    }
    default:
        return false;
    }
}

namespace {

// UNAUTHORIZED means there was no usable login, so the client may try another; FORBIDDEN means the
// login was good but the user is no administrator.
http_status_t Authorize(pappl_client_t *client, const char *groupName, void *data) {
    http_t *http = papplClientGetHTTP(client);
    // PAPPL asks about print jobs with no group: anyone who reaches the
    // port may print. The job is its maker's, and PAPPL lets a client at a
    // job of its own: a caller the kernel names is that user, whatever name
    // the request gives; another is the name it gives.
    if (!groupName) {
        std::string user;
        if (const std::optional<uid_t> uid = PeerUid(httpGetFd(http)))
            user = UserName(*uid);
        ipp_t *request = papplClientGetRequest(client);
        ipp_attribute_t *name =
            request ? ippFindAttribute(request, "requesting-user-name", IPP_TAG_NAME) : nullptr;
        if (const char *given = name ? ippGetString(name, 0, nullptr) : nullptr;
            user.empty() && given)
            user = given;
        if (!user.empty())
            papplClientSetUsername(client, user.c_str());
        return HTTP_STATUS_CONTINUE;
    }
    // A caller this machine's kernel names needs no login to administer.
    if (const std::optional<uid_t> uid = PeerUid(httpGetFd(http));
        uid && IsAdministrator(*uid, groupName)) {
        // A uid without a name is still let through; only the naming is skipped.
        if (const std::string name = UserName(*uid); !name.empty())
            papplClientSetUsername(client, name.c_str());
        return HTTP_STATUS_CONTINUE;
    }

    // A caller the kernel names who is no administrator gets here too, and may log in as someone
    // who is.
    Credentials credentials;
    if (!BasicCredentials(httpGetField(http, HTTP_FIELD_AUTHORIZATION), credentials))
        return HTTP_STATUS_UNAUTHORIZED;
    const char *service = static_cast<const std::string *>(data)->c_str();
    char host[256] = "";
    httpAddrString(httpGetAddress(http), host, sizeof host);
    if (const std::string why = CheckLogin(service, credentials, host); !why.empty()) {
        LogClient(client, PAPPL_LOGLEVEL_INFO, "Login of \"%s\" refused by PAM service %s: %s",
                  credentials.user.c_str(), service, why.c_str());
        return HTTP_STATUS_UNAUTHORIZED;
    }
    // The group lookup only chooses which message is logged; the answer is FORBIDDEN either way.
    gid_t admins = 0;
    if (!IsAdministrator(credentials.user, groupName)) {
        if (!GroupId(groupName, admins))
            LogClient(client, PAPPL_LOGLEVEL_ERROR,
                      "The administrators' group \"%s\" does not exist; only root and the "
                      "server's own user may change settings.",
                      groupName);
        else
            LogClient(client, PAPPL_LOGLEVEL_INFO, "\"%s\" is not in the group \"%s\".",
                      credentials.user.c_str(), groupName);
        return HTTP_STATUS_FORBIDDEN;
    }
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
