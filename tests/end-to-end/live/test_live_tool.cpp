// trelm-live's command line, run as a user runs it, where no JACK server is needed: usage errors
// (exit 2, one line naming the problem), the parameter options giving trelm-render's own messages,
// no server (exit 1, one line), a missing module (exit 1) and --help. The cases with a server are
// the live test stage's (run.sh beside this file).
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "support/ToolProcess.h"

namespace {

using toolprocess::ToolRun;

// A server name no server on the machine has, so that no case reaches a running one.
std::string absentServer() {
    return "trelm-live-test-none-" + std::to_string(getpid());
}

ToolRun run(const char* tool, const std::vector<std::string>& args) {
    const std::string capture = "/tmp/trelm-live-test-" + std::to_string(getpid());
    return toolprocess::finish(toolprocess::start(tool, args, capture,
                                                  {"JACK_DEFAULT_SERVER=" + absentServer(),
                                                   "JACK_NO_START_SERVER=1", "HOME=/tmp"}),
                               capture);
}

ToolRun live(const std::vector<std::string>& args) {
    return run(TRELM_LIVE_TOOL, args);
}

bool oneLine(const std::string& s) {
    return !s.empty() && s.back() == '\n' && s.find('\n') == s.size() - 1;
}

struct ErrorCase {
    std::vector<std::string> args;
    int status;
    std::string message; // part of the one line on standard error
};

TEST(LiveTool, BadCommandLinesAndMissingPiecesGiveOneLineAndTheirStatus) {
    const std::string module = "/nonexistent/Trelm.so";
    const ErrorCase cases[] = {
        {{"--frobnicate"}, 2, "unknown option '--frobnicate'"},
        {{"take.wav"}, 2, "unexpected argument 'take.wav'"},
        {{"--in"}, 2, "option --in needs a value"},
        {{"--out="}, 2, "option --out needs a non-empty value"},
        {{"--midi=yes"}, 2, "option --midi takes no value"},
        {{"--onoff-cc", "128"}, 2, "bad --onoff-cc '128': use a controller number from 0 to 127"},
        {{"--onoff-cc", "-1"}, 2, "bad --onoff-cc '-1'"},
        {{"--no-connect", "--out", "system:playback_1"}, 2, "--no-connect and --in/--out"},
        {{"--scale", "9th"}, 2, "unknown --scale '9th'"},
        {{"--program", "16"}, 2, "bad --program '16': use a number from 0 to 15"},
        // The module is loaded before the server is asked for, so this needs no server.
        {{"--plugin", module}, 1, "cannot load the plug-in '" + module + "'"},
        {{}, 1, "no JACK server '" + absentServer() + "' is running"},
        {{"--server", "trelm-live-elsewhere"}, 1, "no JACK server 'trelm-live-elsewhere'"},
        {{"--midi", "--onoff-cc", "64", "--key", "g", "--off"}, 1, "no JACK server"},
    };
    for (const ErrorCase& c : cases) {
        std::string line;
        for (const std::string& a : c.args) {
            line += a + " ";
        }
        SCOPED_TRACE(line);
        const ToolRun r = live(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(oneLine(r.err)) << r.err;
        EXPECT_NE(r.err.find("trelm-live: " + c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// The sound options are the render tool's: the same names, ranges and messages.
TEST(LiveTool, ParameterOptionsAnswerAsTheRenderToolDoes) {
    const std::vector<std::vector<std::string>> bad = {
        {"--scale", "7th"}, {"--scale", "1.01"}, {"--key", "H"},      {"--key", "-0.1"},
        {"--tone", "2"},    {"--mix", "x"},      {"--program", "-1"}, {"--program", "1.5"},
        {"--off=1"},        {"--tone"},
    };
    for (const auto& args : bad) {
        SCOPED_TRACE(args[0]);
        const ToolRun l = live(args);
        std::vector<std::string> renderArgs = {"out.wav"};
        renderArgs.insert(renderArgs.end(), args.begin(), args.end());
        const ToolRun r = run(TRELM_RENDER_TOOL, renderArgs);
        EXPECT_EQ(l.status, 2);
        EXPECT_EQ(r.status, 2);
        ASSERT_EQ(l.err.rfind("trelm-live: ", 0), 0u) << l.err;
        ASSERT_EQ(r.err.rfind("trelm-render: ", 0), 0u) << r.err;
        EXPECT_EQ(l.err.substr(12), r.err.substr(14));
    }
}

TEST(LiveTool, HelpListsTheOptionsAndKeys) {
    const ToolRun r = live({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const char* text : {"usage: trelm-live", "--scale NAME|V", "--onoff-cc N", "--in PORT",
                             "--no-connect", "space On/Off", "q quit"}) {
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    }
}

} // namespace
