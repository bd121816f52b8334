// velmora-send: hands a folder over to the running Velmora for burning.
//
//   velmora-send FOLDER [--replace NAME]
//   velmora-send --help | --version
//
// Exit status: 0 handled; 1 not delivered (no Velmora listening, no answer) or
// refused for a reason this sender does not know; 2 wrong arguments; 3, 4, 5
// refused by Velmora: a malformed request, an unsafe folder, busy.
#include <cerrno>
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

int Usage(std::FILE* out, int status)
{
    std::fputs("Usage: velmora-send FOLDER [--replace NAME]\n"
               "       velmora-send --help | --version\n"
               "Hands FOLDER over to the running Velmora, which lists it for burning and\n"
               "removes it from the disk when the user leaves Velmora.\n"
               "  --replace NAME  first take the burn-list entry named NAME off the list\n"
               "                  (exact, case-sensitive match of the entry's name)\n"
               "Exit status: 0 handled, 1 not delivered, 2 wrong arguments; refused by\n"
               "Velmora: 3 malformed request, 4 unsafe folder, 5 busy (try again later).\n",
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

} // namespace

int main(int argc, char** argv)
{
    const char* folderArgument = nullptr;
    const char* replaceName = "";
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
        } else if (argument.starts_with("--") || folderArgument) {
            return Usage(stderr, kUsage);
        } else {
            folderArgument = argv[i];
        }
    }
    if (!folderArgument || folderArgument[0] == '\0')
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
    std::int32_t reply = 0;
    if (velmora_partner_send_folder(folder.c_str(), replaceName, &reply) == 0) {
        if (reply != VELMORA_PARTNER_HANDLED)
            std::fprintf(stderr, "velmora-send: Velmora refused %s: %s\n", folder.c_str(),
                         velmora_partner_reply_text(reply));
        return ExitStatusOf(reply);
    }

    const int error = errno;
    switch (error) {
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
