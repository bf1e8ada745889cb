// The show in headless Chromium (SwiftShader's WebGL), served from 127.0.0.1 as any static server
// would serve build/web/: the test page's frames against the native capture's at times that
// cover every effect type that draws (PSNR of at least 30 dB: the browser decodes the JPEGs and
// sets the words with its own code), and five seconds of the show, in which the music clock must
// advance and frames be drawn. Skipped, with the reason, when `make web` has not been run or
// Chromium or node is missing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "archive/extract.h"
#include "assets/images.h"
#include "platform/png_file.h"
#include "platform/process.h"
#include "tests/support/picture_psnr.h"
#include "tests/support/show_frames.h"
#include "timeline/registry.h"
#include "timeline/script.h"

namespace fs = std::filesystem;

namespace {

constexpr double least_psnr = 30;
const fs::path web_dir = SARVENITH_WEB_DIR;

// A port nobody listens on now.
int free_port() {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    return ntohs(address.sin_port);
}

bool answers(int port) {
    int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(client);
    return connected;
}

// Python's static file server on build/web, for as long as the object lives.
class PageServer {
public:
    PageServer() : port_(free_port()) {
        pid_ = fork();
        if (pid_ == 0) {
            std::string port = std::to_string(port_);
            // Debian's python3 when it is there: a shim first on PATH (pyenv) can take seconds
            // to start on a busy machine.
            const char* python =
                access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
            execlp(python, "python3", "-m", "http.server", port.c_str(), "--bind", "127.0.0.1",
                   "--directory", web_dir.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int tries = 0; tries < 600 && !answers(port_); ++tries)  // up to 30 s
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~PageServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::string url(const std::string& query) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/index.html" + query;
    }
    bool up() const { return answers(port_); }

private:
    int port_;
    pid_t pid_ = -1;
};

std::string missing_part() {
    if (!fs::exists(web_dir / "sarvenith.wasm") || !fs::exists(web_dir / "data.dat"))
        return "the web build is not there (make web): " + web_dir.string();
    if (find_program("chromium").empty())
        return "chromium is not installed";
    if (find_program("node").empty())
        return "node is not installed";
    if (find_program("python3").empty())
        return "python3 is not installed";
    return "";
}

// What the page driver prints: the expression's value once the title matched. Empty when it
// never did.
std::string page_value(const std::string& url, const std::string& title, const std::string& value,
                       int timeout_ms, const std::vector<std::string>& flags = {}) {
    std::vector<std::string> args = {"node", SARVENITH_PAGE_DRIVER,     url, title,
                                     value,  std::to_string(timeout_ms)};
    args.insert(args.end(), flags.begin(), flags.end());
    std::string output;
    int status = run_for_output(find_program("node"), args, &output);
    return status == 0 ? output : "";
}

std::vector<uint8_t> base64_decoded(const std::string& text) {
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int value = c >= 'A' && c <= 'Z'   ? c - 'A'
                    : c >= 'a' && c <= 'z' ? c - 'a' + 26
                    : c >= '0' && c <= '9' ? c - '0' + 52
                    : c == '+'             ? 62
                    : c == '/'             ? 63
                                           : -1;
        if (value < 0)
            continue;
        bits = bits << 6 | uint32_t(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(uint8_t(bits >> count));
        }
    }
    return bytes;
}

class BrowserFrames : public ::testing::TestWithParam<ShowFrameTime> {};

}  // namespace

TEST_P(BrowserFrames, MatchTheNativeCapture) {
    std::string missing = missing_part();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    const ShowFrameTime& frame = GetParam();
    PageServer server;
    ASSERT_TRUE(server.up());
    std::string ms = std::to_string(frame.time);
    std::string data_url = page_value(server.url("?frame=" + ms), "^frame " + ms + " ready$",
                                      "document.getElementById('frame-pixels').textContent", 90000);
    ASSERT_EQ(data_url.rfind("data:image/png;base64,", 0), 0u) << data_url.substr(0, 80);

    fs::path kept = fs::path(SARVENITH_BINARY_DIR) / "tests" / "frames" / "browser";
    fs::create_directories(kept);
    fs::path browser_png = kept / (std::string(frame.name) + "_browser.png");
    fs::path native_png = kept / (std::string(frame.name) + "_native.png");
    std::vector<uint8_t> png = base64_decoded(data_url.substr(data_url.find(',') + 1));
    FILE* out = std::fopen(browser_png.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(png.data(), 1, png.size(), out);
    std::fclose(out);
    std::string ignored;
    ASSERT_EQ(
        run_for_output(SARVENITH_CAPTURE,
                       {"sarvenith-capture", "--frame", ms, native_png.string(), web_dir.string()},
                       &ignored),
        0);

    std::vector<uint8_t> browser, native;
    int width = 0, height = 0, native_width = 0, native_height = 0;
    ASSERT_TRUE(png_read_rgb(browser_png.string(), browser, width, height));
    ASSERT_TRUE(png_read_rgb(native_png.string(), native, native_width, native_height));
    ASSERT_EQ(width, 640);
    ASSERT_EQ(height, 480);
    ASSERT_EQ(native_width, width);
    ASSERT_EQ(native_height, height);
    double ratio = psnr(browser, native);
    std::printf("PSNR browser %-30s %6u ms  %7.2f dB\n", frame.name, frame.time, ratio);
    EXPECT_GE(ratio, least_psnr);
}

INSTANTIATE_TEST_SUITE_P(Browser, BrowserFrames, ::testing::ValuesIn(default_show_frames),
                         [](const ::testing::TestParamInfo<ShowFrameTime>& info) {
                             return std::string(info.param.name);
                         });

// The music as the page plays it, summed over a stretch: the frame count, the rate, and per
// channel the samples (as 16-bit values) weighted by their place, so a sample taken from the
// wrong channel, place or sign changes the sum.
struct MusicProbe {
    uint32_t channels = 0, rate = 0, frames = 0;
    long long sums[2] = {};
};

constexpr uint32_t probe_from = 3 * 44100, probe_frames = 4096;

std::string page_music_probe() {
    std::string from = std::to_string(probe_from), to = std::to_string(probe_from + probe_frames);
    return R"(
    (function() {
      var b = Module.music.buffer, out = [b.numberOfChannels, b.sampleRate, b.length];
      for (var c = 0; c < 2; ++c) {
        var d = b.getChannelData(Math.min(c, b.numberOfChannels - 1)), s = 0;
        for (var k = )" +
           from + "; k < " + to + R"(; ++k)
          s += Math.round(d[k] * 32768) * ((k & 15) + 1);
        out.push(s);
      }
      return out.join(' ');
    })())";
}

// The same from the production's WAV of 16-bit PCM; false when it is not one.
bool music_probe_of_wav(const std::vector<uint8_t>& wav, MusicProbe* probe) {
    auto u32 = [&](size_t at) {
        return uint32_t(wav[at] | wav[at + 1] << 8 | wav[at + 2] << 16 |
                        uint32_t(wav[at + 3]) << 24);
    };
    auto u16 = [&](size_t at) { return uint32_t(wav[at] | wav[at + 1] << 8); };
    uint32_t bits = 0;
    for (size_t at = 12; at + 8 <= wav.size();) {
        uint32_t size = u32(at + 4);
        size_t body = at + 8;
        if (std::memcmp(&wav[at], "fmt ", 4) == 0) {
            probe->channels = u16(body + 2);
            probe->rate = u32(body + 4);
            bits = u16(body + 14);
        } else if (std::memcmp(&wav[at], "data", 4) == 0 && bits == 16 && probe->channels) {
            probe->frames =
                uint32_t(std::min<size_t>(size, wav.size() - body) / 2 / probe->channels);
            for (uint32_t c = 0; c < 2; ++c) {
                uint32_t channel = std::min(c, probe->channels - 1);
                for (uint32_t k = probe_from; k < probe_from + probe_frames; ++k) {
                    size_t place = body + (size_t(k) * probe->channels + channel) * 2;
                    probe->sums[c] += int16_t(u16(place)) * int((k & 15) + 1);
                }
            }
            return probe->frames >= probe_from + probe_frames;
        }
        at = body + size + (size & 1);
    }
    return false;
}

// Five seconds of music heard, frames drawn all along, and the music the page plays is the
// production's, sample for sample; the frame rate and the time of the first frame after the page
// began loading are printed for the record.
TEST(Browser, ShowPlaysWithTheMusicClock) {
    std::string missing = missing_part();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    PageServer server;
    ASSERT_TRUE(server.up());
    std::string report = page_value(
        server.url("?autoplay"), "^playing ([5-9][0-9]{3}|[0-9]{5,}) ms",
        "[Module.music.heard, Module.framesDrawn, Math.round(Module.firstFrameMs)].join(' ') + ' ' "
        "+ " +
            page_music_probe(),
        120000, {"--autoplay-policy=no-user-gesture-required"});
    ASSERT_FALSE(report.empty()) << "the music clock did not reach 5 s";
    unsigned heard = 0, frames = 0, first_frame = 0;
    MusicProbe page;
    ASSERT_EQ(
        std::sscanf(report.c_str(), "%u %u %u %u %u %u %lld %lld", &heard, &frames, &first_frame,
                    &page.channels, &page.rate, &page.frames, &page.sums[0], &page.sums[1]),
        8)
        << report;
    std::printf(
        "browser: %u ms of music heard, %u frames (%.1f a second), first frame %u ms "
        "after the page began loading\n",
        heard, frames, frames * 1000.0 / heard, first_frame);
    EXPECT_GE(heard, 5000u);
    EXPECT_GT(frames, 5u);

    ASSERT_EQ(read_script_file(timeline, (web_dir / script_file_name).c_str()), ScriptStatus::ok);
    unsigned char* bytes = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(archive_extract(&bytes, &size, music_name, (web_dir / archive_file_name).c_str(), ""),
              1);
    std::vector<uint8_t> wav(bytes, bytes + size);
    std::free(bytes);
    MusicProbe native;
    ASSERT_TRUE(music_probe_of_wav(wav, &native)) << "the production's music is not 16-bit PCM";
    EXPECT_EQ(page.channels, native.channels);
    EXPECT_EQ(page.rate, native.rate);
    EXPECT_EQ(page.frames, native.frames);
    EXPECT_EQ(page.sums[0], native.sums[0]);
    EXPECT_EQ(page.sums[1], native.sums[1]);
    EXPECT_NE(native.sums[0], 0) << "silence proves nothing";
}
