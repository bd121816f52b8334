// velmora-send: hands a folder over to the running Velmora for burning.
//
//   velmora-send FOLDER [--replace NAME] [--wait [--timeout SECONDS]]
//   velmora-send --help | --version
//
// Exit status: 0 handled (with --wait: burned); 1 not delivered (no Velmora
// listening, no answer) or refused for a reason this sender does not know; 2
// wrong arguments; 3, 4, 5 refused by Velmora: a malformed request, an unsafe
// folder, busy (a burn runs and too many requests wait for its end, or 256
// partners already wait for an outcome). With --wait also: 6 the burn failed, 7 it was cancelled, 8 the
// folder was not burned, 9 no outcome within the time, 10 this Velmora reports
// no outcomes.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "velmora/partner_client.h"

namespace {

constexpr int kHandled = 0;
constexpr int kNotDelivered = 1;
constexpr int kUsage = 2;
constexpr int kMalformed = 3;
constexpr int kUnsafeFolder = 4;
constexpr int kBusy = 5;
constexpr int kBurnFailed = 6;
constexpr int kCancelled = 7;
constexpr int kNotBurned = 8;
constexpr int kTimedOut = 9;
constexpr int kNoOutcomes = 10;

int Usage(std::FILE* out, int status)
{
    std::fputs("Usage: velmora-send FOLDER [--replace NAME] [--wait [--timeout SECONDS]]\n"
               "       velmora-send --help | --version\n"
               "Hands FOLDER over to the running Velmora, which lists it for burning and\n"
               "removes it from the disk when the user leaves Velmora.\n"
               "  --replace NAME     first take the burn-list entry named NAME off the list\n"
               "                     (exact, case-sensitive match of the entry's name)\n"
               "  --wait             then wait until the folder is burned (or is not) and say\n"
               "                     how it ended\n"
               "  --timeout SECONDS  wait at most this long (default: no limit)\n"
               "Exit status: 0 handled (with --wait: burned), 1 not delivered, 2 wrong\n"
               "arguments; refused by Velmora: 3 malformed request, 4 unsafe folder, 5 busy\n"
               "(too many requests wait for a burn's end, or 256 partners wait for an\n"
               "outcome: try again later); with --wait: 6 burn failed, 7 cancelled, 8 not burned,\n"
               "9 no outcome in time, 10 this Velmora does not report outcomes.\n",
               out);
    return status;
}

// The absolute form of a folder argument; the client makes it canonical by
// text, so a link is handed over as the link, never as the folder it points to.
// Empty when the current folder cannot be told.
std::string AbsoluteFolder(const char* argument)
{
    std::error_code error;
    return std::filesystem::absolute(argument, error).string();
}

// The exit status for Velmora's reply.
int ExitStatusOf(std::int32_t reply)
{
    switch (reply) {
    case VELMORA_PARTNER_HANDLED:
        return kHandled;
    case VELMORA_PARTNER_REFUSED_MALFORMED:
        return kMalformed;
    case VELMORA_PARTNER_REFUSED_UNSAFE_FOLDER:
        return kUnsafeFolder;
    case VELMORA_PARTNER_REFUSED_QUEUE_FULL:
        return kBusy;
    default:
        return kNotDelivered;
    }
}

// 1234567 as "1,234,567".
std::string Grouped(std::uint64_t value)
{
    std::string digits = std::to_string(value);
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    return digits;
}

// A size in decimal units with one decimal: "1.2 GB".
std::string Size(std::uint64_t bytes)
{
    static const char* const kUnits[] = {"bytes", "kB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1000 && unit + 1 < std::size(kUnits)) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
    return text;
}

// What a burned disc holds: "RECORDER, label LABEL, 1,234 files, 1.2 GB" and
// the changes readers find, after "; ", when there are any.
std::string Details(const velmora_partner_outcome& outcome)
{
    return std::string(outcome.recorder) + ", label " + outcome.label + ", " + Grouped(outcome.files) + " files, "
           + Size(outcome.bytes) + (outcome.reason[0] != '\0' ? "; " : "") + outcome.reason;
}

// Says in one line how the burn of the folder ended, and gives the exit status.
int ReportOutcome(const velmora_partner_outcome& outcome)
{
    switch (outcome.outcome) {
    case VELMORA_OUTCOME_BURNED: {
        const char* burned = outcome.flags & VELMORA_OUTCOME_CHECKED ? "burned and checked" : "burned (not checked)";
        const std::string details = Details(outcome);
        if (outcome.copies > 1)
            std::printf("%s on %u discs (%s)\n", burned, static_cast<unsigned>(outcome.copies), details.c_str());
        else
            std::printf("%s on %s\n", burned, details.c_str());
        return kHandled;
    }
    case VELMORA_OUTCOME_FAILED:
        std::printf("burn failed: 0x%08x: %s", static_cast<unsigned>(outcome.code), outcome.reason);
        if (outcome.copies > 1)
            std::printf(" (%u of %u discs good)", static_cast<unsigned>(outcome.copies_good),
                        static_cast<unsigned>(outcome.copies));
        std::printf("\n");
        return kBurnFailed;
    case VELMORA_OUTCOME_CANCELLED:
        std::printf("burn cancelled on %s\n", outcome.recorder);
        return kCancelled;
    default:
        std::printf("not burned: %s\n", outcome.reason);
        return kNotBurned;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const char* folderArgument = nullptr;
    const char* replaceName = "";
    bool wait = false;
    int timeoutMs = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h")
            return Usage(stdout, 0);
        if (argument == "--version") {
            std::puts("velmora-send " VELMORA_VERSION);
            return 0;
        }
        if (argument == "--replace") {
            if (++i == argc)
                return Usage(stderr, kUsage);
            replaceName = argv[i];
        } else if (argument == "--wait") {
            wait = true;
        } else if (argument == "--timeout") {
            char* end = nullptr;
            const double seconds = ++i == argc ? -1 : std::strtod(argv[i], &end);
            if (seconds < 0 || seconds > 2e6 || !end || *end != '\0' || end == argv[i])
                return Usage(stderr, kUsage);
            timeoutMs = static_cast<int>(seconds * 1000);
        } else if (argument.starts_with("--") || folderArgument) {
            return Usage(stderr, kUsage);
        } else {
            folderArgument = argv[i];
        }
    }
    if (!folderArgument || folderArgument[0] == '\0' || (timeoutMs >= 0 && !wait))
        return Usage(stderr, kUsage);

    char socket[VELMORA_PARTNER_PATH_MAX];
    if (!velmora_partner_socket_path(socket, sizeof socket)) {
        std::fputs(errno == ENAMETOOLONG
                       ? "velmora-send: the socket path is too long\n"
                       : "velmora-send: no socket folder: neither XDG_RUNTIME_DIR, XDG_CACHE_HOME nor HOME is set\n",
                   stderr);
        return kNotDelivered;
    }
    const std::string folder = AbsoluteFolder(folderArgument);
    if (folder.empty()) {
        std::fputs("velmora-send: the current folder cannot be told\n", stderr);
        return kNotDelivered;
    }
    std::int32_t reply = INT32_MIN; // none yet
    velmora_partner_outcome outcome {};
    const int sent = wait ? velmora_partner_send_folder_wait(folder.c_str(), replaceName, timeoutMs, &reply, &outcome)
                          : velmora_partner_send_folder(folder.c_str(), replaceName, &reply);
    if (sent == 0) {
        if (reply != VELMORA_PARTNER_HANDLED) {
            std::fprintf(stderr, "velmora-send: Velmora refused %s: %s\n", folder.c_str(),
                         velmora_partner_reply_text(reply));
            return ExitStatusOf(reply);
        }
        return wait ? ReportOutcome(outcome) : kHandled;
    }

    const int error = errno;
    switch (error) {
    case ENOTSUP:
        std::fputs("velmora-send: this Velmora does not report how a burn ends (it is older than --wait); "
                   "the folder was not handed over: send it again without --wait\n",
                   stderr);
        return kNoOutcomes;
    case ETIMEDOUT:
        std::fprintf(stderr, "velmora-send: no outcome within the time given; %s\n",
                     reply == VELMORA_PARTNER_HANDLED ? "the folder stays with Velmora" : "no answer either");
        return kTimedOut;
    case ECONNRESET:
        // After the reply the folder is Velmora's: only its burn's end went unsaid.
        if (reply == VELMORA_PARTNER_HANDLED) {
            std::puts("not burned: Velmora ended without saying how (it was stopped or it crashed)");
            return kNotBurned;
        }
        std::fprintf(stderr, "velmora-send: Velmora closed the connection before it answered; "
                             "the folder was not handed over\n");
        break;
    case EINVAL:
        std::fprintf(stderr, "velmora-send: %s names the root folder /, which Velmora never takes\n",
                     folder.c_str());
        return kUnsafeFolder;
    case ENOENT:
    case ECONNREFUSED:
        std::fprintf(stderr, "velmora-send: no Velmora is listening (%s: %s)\n", socket,
                     std::strerror(error));
        break;
    case EPERM:
        std::fprintf(stderr, "velmora-send: the program listening at %s runs as another user\n",
                     socket);
        break;
    case ENAMETOOLONG:
        std::fprintf(stderr, "velmora-send: the folder path or the replace name is too long "
                             "(at most 511 UTF-16 characters each)\n");
        break;
    case EILSEQ:
        std::fprintf(stderr, "velmora-send: the folder path or the replace name is not UTF-8\n");
        break;
    case EPROTO:
        std::fprintf(stderr, "velmora-send: Velmora closed the connection without an answer\n");
        break;
    default:
        std::fprintf(stderr, "velmora-send: %s: %s\n", socket, std::strerror(error));
        break;
    }
    return kNotDelivered;
}
