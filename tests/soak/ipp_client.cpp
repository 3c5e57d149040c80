/*
 * Turns the client's operations into IPP messages over the connection opened in the constructor,
 * and copies the answers into plain structs. For job operations Request builds the common start of
 * a message and the calling method adds its own attributes; cupsDoRequest or cupsDoFileRequest
 * then sends the message and frees it. The response stays in an IppPtr until its values are copied
 * out. Print and Cancel report failure as a status and message, while UnfinishedJobs and Job
 * throw.
 */
#include "ipp_client.h"

#include <cstring>
#include <stdexcept>
#include <sys/socket.h>

namespace soak {

namespace {

struct IppDelete {
    void operator()(ipp_t *ipp) const noexcept { ippDelete(ipp); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDelete>;

// Copies value i, because the string ippGetString returns belongs to the message and goes with it.
// A null attribute or a missing value gives an empty string, so callers can pass on a failed
// lookup untested.
std::string Text(ipp_attribute_t *attr, int i = 0) {
    const char *value = attr ? ippGetString(attr, i, nullptr) : nullptr;
    return value ? value : "";
}

// Takes the scheduler's own words when there are any. Without a response, or with an empty
// status-message, the text comes from libcups, which also knows of connection errors.
std::string StatusMessage(ipp_t *response) {
    const std::string message =
        response ? Text(ippFindAttribute(response, "status-message", IPP_TAG_TEXT)) : "";
    return message.empty() ? cupsLastErrorString() : message;
}

// The job attributes of one job group of a response, from attr on; stops
// at the next separator.
JobStatus ReadJob(ipp_t *response, ipp_attribute_t *&attr) {
    JobStatus job;
    // The walk uses the cursor inside the response, and attr is a reference, so the caller goes on
    // from the first attribute outside this group. Looking up another attribute in the response
    // meanwhile would move that cursor.
    for (; attr && ippGetGroupTag(attr) == IPP_TAG_JOB; attr = ippNextAttribute(response)) {
        const char *name = ippGetName(attr);
        if (!name)
            continue;
        if (!std::strcmp(name, "job-id"))
            job.id = ippGetInteger(attr, 0);
        else if (!std::strcmp(name, "job-state"))
            job.state = static_cast<ipp_jstate_t>(ippGetInteger(attr, 0));
        else if (!std::strcmp(name, "job-state-reasons"))
            for (int i = 0; i < ippGetCount(attr); ++i)
                job.reasons.push_back(Text(attr, i));
        else if (!std::strcmp(name, "job-printer-state-message"))
            job.message = Text(attr);
    }
    return job;
}

// What ReadJob understands, and all that the job queries ask for. A new field in JobStatus needs
// its keyword here as well as a branch in ReadJob.
constexpr const char *kJobAttributes[] = {"job-id", "job-state", "job-state-reasons",
                                          "job-printer-state-message"};

} // namespace

// Connects in blocking mode over IPv4 without encryption, and gives up after 30000 ms.
IppClient::IppClient(int port)
    : port_(port), http_(httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1,
                                      30000, nullptr)) {
    if (!http_)
        throw std::runtime_error("cannot connect to the scheduler on 127.0.0.1:" +
                                 std::to_string(port));
}

// The caller must pass the result to a cupsDo call, which frees it, or delete it. Attributes added
// later follow these, so operation attributes have to come before the first job attribute.
ipp_t *IppClient::Request(ipp_op_t op, const std::string &printer_path) const {
    char uri[1024];
    httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", port_,
                    printer_path.c_str());
    ipp_t *request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "soak");
    return request;
}

Submission IppClient::Print(const PrintRequest &p) {
    const std::string path = "/printers/" + p.queue;
    ipp_t *request = Request(IPP_OP_PRINT_JOB, path);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, p.title.c_str());
    if (!p.format.empty())
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                     p.format.c_str());
    // From here on the attributes belong to the job group; an operation attribute added below this
    // point would land outside the operation group. A single copy is left unsaid.
    if (p.copies > 1)
        ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "copies", p.copies);
    if (!p.media.empty())
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, p.media.c_str());
    // The request is freed by this call even when it fails, so only the response needs an owner.
    const IppPtr response(cupsDoFileRequest(http_.get(), request, path.c_str(), p.file.c_str()));
    Submission s;
    s.status = response ? ippGetStatusCode(response.get()) : cupsLastError();
    s.message = StatusMessage(response.get());
    // The success codes used here run from 0 to IPP_STATUS_OK_CONFLICTING, which is 2. With a
    // higher status, or no response, job_id stays 0, which the runner takes as refused.
    if (response && s.status <= IPP_STATUS_OK_CONFLICTING)
        if (ipp_attribute_t *id = ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER))
            s.job_id = ippGetInteger(id, 0);
    return s;
}

ipp_status_t IppClient::Cancel(int job_id, std::string *message) {
    ipp_t *request = Request(IPP_OP_CANCEL_JOB, "/");
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
    const IppPtr response(cupsDoRequest(http_.get(), request, "/jobs/"));
    *message = StatusMessage(response.get());
    // Without a response there is no status code to read, so the error libcups recorded for the
    // failed request stands in.
    return response ? ippGetStatusCode(response.get()) : cupsLastError();
}

std::vector<JobStatus> IppClient::UnfinishedJobs() {
    ipp_t *request = Request(IPP_OP_GET_JOBS, "/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr,
                 "not-completed");
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  std::size(kJobAttributes), nullptr, kJobAttributes);
    const IppPtr response(cupsDoRequest(http_.get(), request, "/"));
    // Throwing matters here: an empty list returned for a failed request would look as if every
    // job had ended.
    if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING)
        throw std::runtime_error("Get-Jobs failed: " + StatusMessage(response.get()));
    std::vector<JobStatus> jobs;
    ipp_attribute_t *attr = ippFirstAttribute(response.get());
    while (attr) {
        // Skips the operation attributes and the separators between jobs. ReadJob leaves attr on
        // the separator after its job, so this branch also steps on to the next one.
        if (ippGetGroupTag(attr) != IPP_TAG_JOB) {
            attr = ippNextAttribute(response.get());
            continue;
        }
        JobStatus job = ReadJob(response.get(), attr);
        // A group without a job-id cannot be matched to a job and is dropped.
        if (job.id)
            jobs.push_back(std::move(job));
    }
    return jobs;
}

JobStatus IppClient::Job(int job_id) {
    ipp_t *request = Request(IPP_OP_GET_JOB_ATTRIBUTES, "/");
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  std::size(kJobAttributes), nullptr, kJobAttributes);
    const IppPtr response(cupsDoRequest(http_.get(), request, "/"));
    if (!response || ippGetStatusCode(response.get()) > IPP_STATUS_OK_CONFLICTING)
        throw std::runtime_error("Get-Job-Attributes of job " + std::to_string(job_id) +
                                 " failed: " + StatusMessage(response.get()));
    ipp_attribute_t *attr = ippFirstAttribute(response.get());
    // The operation attributes come first in the response. If no job group follows, attr ends up
    // null and ReadJob returns its defaults, with the state pending.
    while (attr && ippGetGroupTag(attr) != IPP_TAG_JOB)
        attr = ippNextAttribute(response.get());
    JobStatus job = ReadJob(response.get(), attr);
    // Callers get the id they asked for even if the response does not repeat it.
    job.id = job_id;
    return job;
}

std::vector<IppClient::QueueState> IppClient::Queues() {
    static constexpr const char *attributes[] = {
        "printer-name", "printer-state", "printer-is-accepting-jobs", "printer-state-message"};
    ipp_t *request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  std::size(attributes), nullptr, attributes);
    const IppPtr response(cupsDoRequest(http_.get(), request, "/"));
    std::vector<QueueState> queues;
    QueueState queue;
    // True once the current group has given an attribute, so that the operation group and repeated
    // separators do not add empty queues.
    bool any = false;
    // Each queue is one printer group; separators lie between them.
    for (ipp_attribute_t *attr = response ? ippFirstAttribute(response.get()) : nullptr;;
         attr = ippNextAttribute(response.get())) {
        const char *name = attr ? ippGetName(attr) : nullptr;
        // The end of the attributes counts as a separator too, because nothing follows the last
        // printer group. With two queues, the first is stored at the separator between them and
        // the second when attr is null. Without a response attr is null at once and the list stays
        // empty.
        if (!attr || !name || ippGetGroupTag(attr) != IPP_TAG_PRINTER) {
            if (any)
                queues.push_back(std::move(queue));
            // Resets the moved-from struct, so that a value missing from the next group is not
            // carried over from this one.
            queue = {};
            any = false;
            if (!attr)
                break;
            continue;
        }
        any = true;
        if (!std::strcmp(name, "printer-name"))
            queue.name = Text(attr);
        else if (!std::strcmp(name, "printer-state"))
            queue.state = static_cast<ipp_pstate_t>(ippGetInteger(attr, 0));
        else if (!std::strcmp(name, "printer-is-accepting-jobs"))
            queue.accepting = ippGetBoolean(attr, 0);
        else if (!std::strcmp(name, "printer-state-message"))
            queue.message = Text(attr);
    }
    return queues;
}

} // namespace soak
