// hchost export when a step on its own files fails once with a chosen
// errno (descriptors or memory short for a moment, a failing or full disk),
// through an interposer in front of the C library that the cartridge, loaded
// in this process, calls too. The run fails with one line naming the output
// (or, for a new file that cannot be made, its folder) and the system's
// reason; the earlier output stays and no new file is left.
#include "hchost_export.h"
#include "hchost_testing.h"
#include "hcos_faults_testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using hcos::testing::FailingCall;
using hcos::testing::listing;
using hcos::testing::readFile;
using hcos::testing::writeFile;

class HostExportFiles : public hchost::testing::CartridgeTest {
protected:
    HostExportFiles() : CartridgeTest("hchost_exportfiles") {}

    // hchost export of a georeferenced image to m_out (through a memory
    // block with memory); stderr in err.
    int exportImage(std::string& err, bool memory = false)
    {
        const std::string image = std::string(HC_SOURCE_DIR) + "/../jp2/testdata/export/grey_32610.jp2";
        std::vector<std::string> args{image, m_out, "--cartridge", m_j2k};
        if (memory)
            args.push_back("--memory");
        std::ostringstream out, e;
        const int code = hchost::runExport(args, out, e);
        err = e.str();
        return code;
    }

    // One step failing once on each errno: the export fails with the line
    // line(reason), the earlier output kept and no new file left.
    template <class Line>
    void expectEachErrnoNamed(FailingCall call, const std::string& target, int nth, bool memory, Line line)
    {
        for (const int error : {EMFILE, ENOMEM, EIO, ENOSPC}) {
            const std::string reason = std::strerror(error);
            SCOPED_TRACE("failing with " + reason);
            writeFile(m_out, "earlier");
            hcos::testing::failOnce(call, target, error, nth);
            std::string err;
            const int code = exportImage(err, memory);
            ASSERT_EQ(hcos::testing::disarm().failures, 1);
            EXPECT_EQ(code, 1);
            EXPECT_EQ(err, line(reason) + "\n");
            EXPECT_EQ(readFile(m_out), "earlier");
            EXPECT_EQ(listing(m_dir), std::vector<std::string>{"out.jp2"});
        }
    }

    std::string m_out = m_dir + "/out.jp2";
};

} // namespace

// Each step: the new file beside the output made (the host's own check
// makes one first, the exporter's is the second), written, closed and
// renamed over the output. Where EMFILE or ENOMEM said only
// "failed: 0x80040001 (status 1)".
TEST_F(HostExportFiles, AFailedStepOnTheOutputNamesTheFileAndTheReason)
{
    struct Step {
        FailingCall call;
        int nth;
        const char* what;
    };
    const Step steps[] = {
        {FailingCall::kCreate, 1, "the host's check making a new file"},
        {FailingCall::kCreate, 2, "the exporter making its new file"},
        {FailingCall::kFwrite, 1, "a write"},
        {FailingCall::kFclose, 1, "the close"},
        {FailingCall::kRename, 1, "the rename"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        expectEachErrnoNamed(step.call, m_dir, step.nth, false, [&](const std::string& reason) {
            std::string expected = "hchost: cannot export to " + m_out + ": ";
            if (step.call == FailingCall::kCreate)
                expected += "no file can be made in " + m_dir + ": " + reason;
            else
                expected += "writing " + m_out + " failed: " + reason;
            // The host's own check gives no HRESULT.
            if (step.nth == 2 || step.call != FailingCall::kCreate)
                expected += " (0x80040001)";
            return expected;
        });
    }
    // Nothing failing, the export replaces the file.
    std::string err;
    ASSERT_EQ(exportImage(err), 0) << err;
    EXPECT_NE(readFile(m_out), "earlier");
}

// The same through a memory block, which the host writes itself: the new
// file it cannot make names the output's folder, as its check does.
TEST_F(HostExportFiles, AFailedStepWritingTheMemoryBlockNamesTheFileAndTheReason)
{
    struct Step {
        FailingCall call;
        std::string target;
        int nth;
        const char* what;
    };
    const Step steps[] = {
        {FailingCall::kCreate, m_dir, 2, "making the new file"},
        {FailingCall::kWrite, m_out, 1, "a write"},
        {FailingCall::kRename, m_dir, 1, "the rename"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        expectEachErrnoNamed(step.call, step.target, step.nth, true, [&](const std::string& reason) {
            const std::string why = step.call == FailingCall::kCreate ? "no file can be made in " + m_dir + ": "
                                                                      : "writing " + m_out + " failed: ";
            return "hchost: cannot export to " + m_out + ": " + why + reason;
        });
    }
}
