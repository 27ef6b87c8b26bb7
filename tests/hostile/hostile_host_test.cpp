// SPDX-License-Identifier: MIT
// Hostile hosts, through the loadable module: callbacks that throw, a target that refuses
// every write, and a ListBuffers that appends thousands of elements. Nothing may cross the
// module's boundary but the result; the module stays usable afterwards.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/catalogue_names.h"
#include "support/module_fixture.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"
#include "support/throwing_host.h"

namespace tolvane {
namespace {

using testing::Callback;
using testing::Listed;
using testing::RecordingHost;
using testing::TempDir;
using testing::ThrowingHost;
using testing::Thrown;
using Lines = std::vector<std::string>;

// Checksums worked out by hand and checked with srec_cat.
const std::string kFile = "S10500001234B4\r\nS1050010AABB85\r\nS9030000FC\r\n";

// Throws from one callback on its n-th call (1-based); otherwise a plain host whose writes
// succeed and that lists buffer 1 after a thousand others.
ThrowingHost Throwing(Callback where, Thrown what, int nth) {
    ThrowingHost host(where, what, nth);
    // Elements appended before the throw must still be freed by the module.
    for (int k = 0; k < 1000; ++k) host.listed.push_back(Listed(100 + k, 16));
    host.listed.push_back(Listed(1, 4096));
    return host;
}

LoadRequest FillRequest() {
    LoadRequest request{};
    request.bufferNumber = 1;
    request.fillBeforeLoad = 1;
    request.fillPatternLength = 1;
    request.fillPattern[0] = 0xFF;
    return request;
}

class HostileHosts : public testing::ModuleTest {};

TEST_F(HostileHosts, ThrowingCallbacksEndTheLoadWithABox) {
    struct Case {
        const char* name;
        Callback where;
        int nth;
    };
    // With a pre-fill of 4 chunks: messages are the buffer number, IDS_INIT_BUFFER,
    // IDS_INIT_BUFFER_DONE, IDS_PARSING_FILE, IDS_PARSE_DONE; progress reports 1 to 5 and
    // writes 1 to 4 come from the fill, the rest from the scan.
    const std::vector<Case> cases = {
        {"first message (buffer number)", Callback::Message, 1},
        {"pre-fill start message", Callback::Message, 2},
        {"parsing message", Callback::Message, 4},
        {"final message", Callback::Message, 5},
        {"first progress", Callback::Progress, 1},
        {"pre-fill progress", Callback::Progress, 4},
        {"scan progress", Callback::Progress, 7},
        {"pre-fill write", Callback::Write, 1},
        {"record write", Callback::Write, 6},
        {"list of buffers", Callback::List, 1},
    };
    TempDir dir;
    const std::string path = dir.Write("file.s19", kFile);
    const LoadRequest request = FillRequest();
    for (const Thrown what : {Thrown::StdException, Thrown::Integer, Thrown::HostType}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", kind " + std::to_string(static_cast<int>(what)));
            boxes_.clear();
            IFileParser* parser = Create();
            ASSERT_NE(parser, nullptr);
            ThrowingHost host = Throwing(c.where, what, c.nth);
            int32_t result = -1;
            EXPECT_NO_THROW(result = parser->LoadFile(path.c_str(), &host, &request, &host));
            EXPECT_EQ(result, 0);
            EXPECT_EQ(host.calls, c.nth);  // the throwing call was reached, and not repeated
            EXPECT_EQ(boxes_, Lines({"Open File Exception"}));

            // The same object loads normally afterwards.
            RecordingHost good;
            good.buffers = {Listed(1, 4096)};
            boxes_.clear();
            EXPECT_EQ(parser->LoadFile(path.c_str(), &good, &request, &good), 1);
            EXPECT_TRUE(boxes_.empty());
            EXPECT_EQ(good.Bytes(0x10, 2), (std::vector<uint8_t>{0xAA, 0xBB}));
            delete parser;
        }
    }
}

TEST_F(HostileHosts, ThrowingSinkOnAPartialLoadRequest) {
    // The refusal of a partial load is reported before anything else happens; a throw from
    // that report is caught like any other.
    TempDir dir;
    const std::string path = dir.Write("file.s19", kFile);
    LoadRequest request{};
    request.partialLoad = 1;
    IFileParser* parser = Create();
    ThrowingHost host = Throwing(Callback::Message, Thrown::StdException, 1);
    int32_t result = -1;
    EXPECT_NO_THROW(result = parser->LoadFile(path.c_str(), &host, &request, &host));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(boxes_, Lines({"Open File Exception"}));
    delete parser;
}

TEST_F(HostileHosts, ThrowingTargetWithoutSink) {
    TempDir dir;
    const std::string path = dir.Write("file.s19", kFile);
    LoadRequest request{};
    request.bufferNumber = 1;
    IFileParser* parser = Create();
    ThrowingHost host = Throwing(Callback::Write, Thrown::StdException, 2);
    EXPECT_EQ(parser->LoadFile(path.c_str(), &host, &request, nullptr), 0);
    EXPECT_EQ(boxes_, Lines({"Open File Exception"}));
    uint64_t sum = 0;
    EXPECT_EQ(parser->GetDataSum(&sum, 0), 1);
    EXPECT_EQ(sum, 0x12u + 0x34u);  // both bytes of the first record were read
    delete parser;
}

TEST_F(HostileHosts, TargetThatRefusesEveryWrite) {
    TempDir dir;
    const std::string path = dir.Write("file.s19", kFile);
    RecordingHost host;
    host.names = testing::CatalogueNames();
    host.refuseWrite = 1;
    host.refuseAllFrom = true;
    host.buffers = {Listed(1, 5000)};
    const LoadRequest request = FillRequest();
    IFileParser* parser = Create();
    EXPECT_EQ(parser->LoadFile(path.c_str(), &host, &request, &host), 0);
    delete parser;
    const std::string size = std::to_string(kFile.size());
    EXPECT_EQ(host.calls, Lines({
                              "status Buffer No : 1",
                              "list",
                              "status IDS_INIT_BUFFER",
                              "progress 0/4",
                              "write 1 @0x0 +1024",
                              "error IDS_INIT_BUFFER_FAILED",
                              "progress 0/" + size,
                              "status IDS_PARSING_FILE",
                              "write 1 @0x0 +1",
                              "error IDS_WRITE_BUFFER_FAILED",
                              "progress 0/" + size,
                              "error IDS_NO_VALID_RECORD",
                              "error IDS_PARSE_FAILED",
                          }));
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(HostileHosts, ListBuffersAppendingThousands) {
    TempDir dir;
    const std::string path = dir.Write("file.s19", kFile);
    LoadRequest request = FillRequest();
    request.fillPatternLength = 2;
    request.fillPattern[1] = 0xEE;
    request.bufferNumber = 7;

    for (const int32_t listResult : {1, 0}) {
        SCOPED_TRACE(listResult);
        RecordingHost host;
        host.names = testing::CatalogueNames();
        for (int k = 0; k < 20000; ++k) host.buffers.push_back(Listed(1000 + k, 1u << 20));
        host.buffers.push_back(Listed(7, 3000));   // the one asked for, far down the list
        host.buffers.push_back(Listed(7, 99999));  // a second of that number: not used
        host.listResult = listResult;
        IFileParser* parser = Create();
        EXPECT_EQ(parser->LoadFile(path.c_str(), &host, &request, &host), 1);
        delete parser;
        std::vector<std::string> fill;
        for (const std::string& call : host.calls)
            if (call.rfind("write", 0) == 0 && call.compare(call.size() - 3, 3, " +1") != 0)
                fill.push_back(call);
        if (listResult == 1) {
            // 3000 bytes with a 2048-byte chunk: one chunk and a remainder of 952.
            EXPECT_EQ(fill, Lines({"write 7 @0x0 +2048", "write 7 @0x800 +952"}));
        } else {
            EXPECT_TRUE(fill.empty());  // the host said the list failed: no fill
        }
    }
}

// Language names that lead to something other than a translation file: a FIFO with no
// writer, an endless device, a directory, a huge sparse file, a symlink loop, names that
// climb out of the Language folder, and a very long name. Initialize returns 1 at once and
// the texts in force stay those of the built-in catalogue.
TEST_F(HostileHosts, HostileLanguageNames) {
    const std::string languages = std::string(TOLVANE_BUILD_DIR) + "/Language/";
    const std::string tag = "Hostile" + std::to_string(getpid());
    auto fileOf = [&](const std::string& name) {
        const std::string folder = languages + tag + name;
        EXPECT_EQ(::mkdir(folder.c_str(), 0755), 0) << folder;
        return folder + "/Tolvane" + tag + name + ".xml";
    };
    const std::string fifo = fileOf("Fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", fileOf("Zero").c_str()), 0);
    ASSERT_EQ(::mkdir(fileOf("Folder").c_str(), 0755), 0);
    const std::string huge = fileOf("Huge");
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{5} << 30), 0);
    ::close(fd);
    const std::string loop = fileOf("Loop");
    ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);

    const std::vector<std::string> names = {
        tag + "Fifo", tag + "Zero", tag + "Folder", tag + "Huge", tag + "Loop",
        "", ".", "..", "../Language/English", "English/../English", std::string(100000, 'E'),
        "English\n", "Chinese ",
    };
    TempDir dir;
    const std::string path = dir.Write("file.s19", kFile);
    LoadRequest request{};
    request.bufferNumber = 1;
    IFileParser* parser = Create();
    ASSERT_EQ(parser->Initialize("Chinese"), 1);
    alarm(30);  // a blocking open fails the test instead of stalling it
    for (const std::string& name : names) {
        SCOPED_TRACE(name.substr(0, 40));
        EXPECT_EQ(parser->Initialize(name.c_str()), 1);
        RecordingHost host;
        host.names = testing::CatalogueNames();
        EXPECT_EQ(parser->LoadFile(path.c_str(), &host, &request, &host), 1);
        EXPECT_EQ(host.calls.back(), "status IDS_PARSE_DONE");
    }
    alarm(0);
    // The control: the shipped translation does replace the catalogue's texts.
    EXPECT_EQ(parser->Initialize("English"), 1);
    RecordingHost english;
    english.names = testing::CatalogueNames();
    EXPECT_EQ(parser->LoadFile(path.c_str(), &english, &request, &english), 1);
    EXPECT_NE(english.calls.back(), "status IDS_PARSE_DONE");
    EXPECT_EQ(english.calls.back().rfind("status ", 0), 0u);
    EXPECT_EQ(parser->Initialize("Chinese"), 1);
    delete parser;
    EXPECT_TRUE(boxes_.empty());
    const std::string cleanup = "rm -rf '" + languages + tag + "'*";
    EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

}  // namespace
}  // namespace tolvane
