// A drain in-process: what leaves standard output before the request, and
// how the answer is judged.
#include "capture.h"
#include "pacing.h"
#include "state.h"

#include <gtest/gtest.h>

#include <cups/sidechannel.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Puts a socketpair on fd 4 and a pipe under standard output for one test.
class PacingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_LOCAL, SOCK_STREAM, 0, sockets), 0);
        // With fd 3 taken (as under ctest) our own end can land on fd 4,
        // where the dup2 below would close it: move it off first.
        if (sockets[0] == 4) {
            sockets[0] = dup(4);
            close(4);
        }
        savedFd4 = dup(4);
        dup2(sockets[1], 4);
        ASSERT_EQ(pipe(outPipe), 0);
        fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
        fflush(stdout);
        savedStdout = dup(1);
        dup2(outPipe[1], 1);
        errors.emplace(2);
    }
    void TearDown() override {
        fflush(stdout);
        dup2(savedStdout, 1);
        close(savedStdout);
        errors.reset();
        if (savedFd4 >= 0) {
            dup2(savedFd4, 4);
            close(savedFd4);
        } else {
            close(4);
        }
        for (int fd : {sockets[0], sockets[1], outPipe[0], outPipe[1]})
            close(fd);
    }

    std::string Pending() {
        std::string bytes;
        char buffer[256];
        ssize_t n;
        while ((n = read(outPipe[0], buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<std::size_t>(n));
        return bytes;
    }
    // What was written on standard error; ends its capture.
    std::string Errors() { return errors->Finish(); }

    // Answers one drain request with status, after noting what had reached
    // standard output when the request came.
    std::thread Backend(cups_sc_status_t status, std::string &seenBeforeRequest,
                        std::string &request) {
        return std::thread([this, status, &seenBeforeRequest, &request] {
            char buffer[4];
            // A filter that never asks must fail the test, not hang it.
            pollfd request_ready{sockets[0], POLLIN, 0};
            if (poll(&request_ready, 1, 5000) != 1 || read(sockets[0], buffer, 4) != 4)
                return;
            request.assign(buffer, 4);
            seenBeforeRequest = Pending();
            const unsigned char answer[4] = {static_cast<unsigned char>(buffer[0]),
                                             static_cast<unsigned char>(status), 0, 0};
            if (write(sockets[0], answer, 4) != 4)
                return;
        });
    }

    int sockets[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    int savedFd4 = -1, savedStdout = -1;
    std::optional<testsupport::CaptureFd> errors;
};

TEST_F(PacingTest, BytesToSendAreFlushedBeforeTheDrainRequest) {
    std::string seen, request;
    std::thread backend = Backend(CUPS_SC_STATUS_OK, seen, request);
    char answer[5];
    int size = 0;
    EXPECT_EQ(SendNowAndRead("abc", 3, answer, &size, 1.0), 1);
    backend.join();
    EXPECT_EQ(seen, "abc");
    EXPECT_EQ(request, std::string("\x02\x00\x00\x00", 4)) << "a drain-output request";
    EXPECT_EQ(Errors(), "");
}

TEST_F(PacingTest, NothingToSendStillFlushesAndAsks) {
    for (auto [data, length] : {std::pair<const char *, int>{nullptr, 3}, {"abc", 0}, {"abc", -1}}) {
        printf("row");
        std::string seen, request;
        std::thread backend = Backend(CUPS_SC_STATUS_OK, seen, request);
        char answer[5];
        int size = 0;
        EXPECT_EQ(SendNowAndRead(data, length, answer, &size, 1.0), 1);
        backend.join();
        EXPECT_EQ(seen, "row") << "what was written before leaves first, nothing more";
        EXPECT_EQ(request.size(), 4u);
    }
}

TEST_F(PacingTest, AFailedAnswerIsReportedAndGivesZero) {
    std::string seen, request;
    std::thread backend = Backend(CUPS_SC_STATUS_IO_ERROR, seen, request);
    char answer[5];
    int size = 0;
    EXPECT_EQ(SendNowAndRead(nullptr, 0, answer, &size, 1.0), 0);
    backend.join();
    EXPECT_EQ(Errors(), "thermfilter:SendNowAndRead fail and status is 2\n");
}

TEST_F(PacingTest, AnAnswerAlreadyWaitingIsDroppedNotTakenForTheNextRequest) {
    // A failure answer to an earlier drain, come after its time-out.
    const unsigned char late[4] = {CUPS_SC_CMD_DRAIN_OUTPUT, CUPS_SC_STATUS_IO_ERROR, 0, 0};
    ASSERT_EQ(write(sockets[0], late, sizeof late), 4);
    std::string seen, request;
    std::thread backend = Backend(CUPS_SC_STATUS_OK, seen, request);
    char answer[5];
    int size = 0;
    EXPECT_EQ(SendNowAndRead(nullptr, 0, answer, &size, 1.0), 1);
    backend.join();
    EXPECT_EQ(request.size(), 4u);
    EXPECT_EQ(Errors(), "");
}

TEST_F(PacingTest, AnAnswerAfterItsTimeOutIsDroppedAlsoWhenTheNextRequestIsOnItsWay) {
    // The printer answers the first drain (with a failure) only after the
    // filter gave up on it: at once if the next request is already there,
    // else after a while without one.
    std::promise<void> timedOut;
    std::vector<std::string> requests;
    std::thread printer([this, wait = timedOut.get_future(), &requests]() mutable {
        char buffer[4];
        const auto request = [&](int milliseconds) {
            pollfd ready{sockets[0], POLLIN, 0};
            if (poll(&ready, 1, milliseconds) != 1 || read(sockets[0], buffer, 4) != 4)
                return false;
            requests.emplace_back(buffer, 4);
            return true;
        };
        const auto answer = [&](cups_sc_status_t status) {
            const unsigned char bytes[4] = {CUPS_SC_CMD_DRAIN_OUTPUT,
                                            static_cast<unsigned char>(status), 0, 0};
            return write(sockets[0], bytes, 4) == 4;
        };
        if (!request(5000))
            return;
        wait.wait();
        const bool nextCame = request(200);
        if (!answer(CUPS_SC_STATUS_IO_ERROR) || (!nextCame && !request(5000)))
            return;
        if (!answer(CUPS_SC_STATUS_OK) || !request(5000))
            return;
        answer(CUPS_SC_STATUS_OK);
    });
    char data[5];
    int size = 0;
    EXPECT_EQ(SendNowAndRead(nullptr, 0, data, &size, 0.01), 0);
    timedOut.set_value();
    EXPECT_EQ(SendNowAndRead("row", 3, data, &size, 5.0), 1)
        << "the late failure is not its answer";
    EXPECT_EQ(SendNowAndRead(nullptr, 0, data, &size, 5.0), 1) << "nor is the next one behind";
    printer.join();
    EXPECT_EQ(requests.size(), 3u);
    EXPECT_EQ(Pending(), "row");
    EXPECT_EQ(Errors(), "thermfilter:SendNowAndRead fail and status is 3\n");
}

TEST_F(PacingTest, RefreshNowWaitsTheModelsTimeOut) {
    for (int model : {100, 20, 21, 101, 0}) {
        EXPECT_EQ(DrainTimeout(model), model == 100 ? 0.0 : 0.01) << model;
    }
    // Unanswered, RefreshNow gives up after its time-out and reports it.
    StdoutSink sink;
    FilterState job(sink);
    job.ModelNumber = 21;
    RefreshNow(job);
    EXPECT_EQ(Errors(), "thermfilter:SendNowAndRead fail and status is 3\n");
}

} // namespace
