/*
 * velmora/partner_client.h: hands a folder over to a running Velmora.
 *
 * Header-only, plain C (C99) or C++, POSIX sockets only. Velmora itself takes
 * the record layout, the reply codes and the socket rule from here too.
 *
 * Velmora listens on a Unix-domain stream socket at
 * $XDG_RUNTIME_DIR/velmora/partner.sock; without XDG_RUNTIME_DIR at
 * $XDG_CACHE_HOME/velmora/partner.sock, or ~/.cache/velmora/partner.sock
 * (folders only this user owns; relative values of the variables are
 * ignored). It serves peers of its own user id. One request is
 *
 *     4 bytes   dwData, unsigned 32-bit little-endian (1001 for a burn request)
 *     4 bytes   cbData, unsigned 32-bit little-endian (2896 for a burn request)
 *     cbData    the record
 *
 * and the answer is 4 bytes, Velmora's reply as a signed 32-bit little-endian
 * number, sent once the request has been handled (after the whole folder has
 * been scanned): 0 handled, a negative VELMORA_PARTNER_REFUSED_* code when
 * refused. The burn record (2896 bytes, strings UTF-16LE, NUL-terminated):
 *
 *     offset    0, 336 bytes   not read by Velmora (zeros here)
 *     offset  336, 1024 bytes  the folder to burn, at most 511 characters
 *     offset 1360, 1024 bytes  the name of a burn-list entry to replace, or empty
 *     offset 2384, 512 bytes   a third text, read but unused (empty here)
 *
 *     int32_t reply;
 *     char path[VELMORA_PARTNER_PATH_MAX];
 *     if (velmora_partner_send_folder("/home/me/out/2024-05", "", &reply) != 0)
 *         perror(velmora_partner_socket_path(path, sizeof path) ? path : "velmora");
 *     else if (reply != VELMORA_PARTNER_HANDLED)
 *         fprintf(stderr, "refused: %s\n", velmora_partner_reply_text(reply));
 *
 * A partner that wants to learn how the burn ended sends the same record as
 * kind 1002 (velmora_partner_send_folder_wait): Velmora answers it as above and
 * then, on the same connection, sends one outcome frame once the first burn of
 * that folder's entry has ended (or at once when the request was refused, or
 * when the entry left the list or Velmora ended before any burn), and closes:
 *
 *     4 bytes   the size of what follows, unsigned 32-bit little-endian
 *     4 bytes   outcome: VELMORA_OUTCOME_BURNED, _FAILED, _CANCELLED, _NOT_BURNED
 *     4 bytes   the job's outcome code (an HRESULT; 0 when burned or not burned)
 *     4 bytes   flags: VELMORA_OUTCOME_CHECKED when the disc was read back and compared
 *     8 bytes   files of the entry;  8 bytes  their bytes (unsigned 64-bit)
 *     then three texts, each a 16-bit little-endian length and that many
 *     bytes of UTF-8: the recorder, the volume label, the reason in plain words
 *     4 bytes   copies: the discs the burn was to write (unsigned 32-bit)
 *     4 bytes   copies good: how many of them were burned (and checked)
 *
 * A request is told once, after all the copies of its burn: burned only when
 * every copy was, else failed (or cancelled) with the copies that were good.
 * A reader takes what it knows and ignores bytes after it, so fields may be
 * added at the end: Velmora before copies ends the frame after the texts, and
 * velmora_partner_read_outcome then gives copies 1 and copies good 1 for a
 * burned disc (0 otherwise); a reader written before copies reads a frame
 * with them as before.
 *
 * A connection that closes without a frame tells that Velmora ended without
 * saying (it was killed); one that closes right after a reply of -1 tells
 * that this Velmora does not know kind 1002 (it is older).
 *
 *     struct velmora_partner_outcome outcome;
 *     if (velmora_partner_send_folder_wait("/home/me/out/2024-05", "", 3600000, &reply, &outcome) == 0
 *         && outcome.outcome == VELMORA_OUTCOME_BURNED)
 *         mark_as_archived();
 *
 * Every function returns 0 on success and -1 with errno set on failure:
 * EINVAL         the folder is not an absolute path, or its canonical form is "/";
 * ENAMETOOLONG   a text does not fit its field, or the socket path is too long;
 * EILSEQ         a text is not valid UTF-8;
 * ENOENT, ECONNREFUSED   no Velmora is listening (ENOENT also: no folder for
 *                the socket, as neither XDG_RUNTIME_DIR, XDG_CACHE_HOME nor HOME is set);
 * EPERM          the listener belongs to another user;
 * EPROTO         Velmora closed the connection without an answer (not delivered),
 *                or sent an outcome frame that is not one;
 * and, waiting for an outcome:
 * ENOTSUP        this Velmora does not report outcomes (it is older): nothing was handed over;
 * ETIMEDOUT      no outcome within the time given (the folder stays with Velmora);
 * ECONNRESET     Velmora ended without an outcome (it was killed).
 */
#ifndef VELMORA_PARTNER_CLIENT_H
#define VELMORA_PARTNER_CLIENT_H

#include <errno.h>
#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/times.h>
#include <sys/un.h>
#include <unistd.h>
#ifndef SO_PEERCRED
#include <asm/socket.h> /* C without _GNU_SOURCE */
#endif

#define VELMORA_PARTNER_KIND 1001u
/* The same burn record, with the outcome asked for. */
#define VELMORA_PARTNER_KIND_WITH_OUTCOME 1002u
#define VELMORA_PARTNER_RECORD_SIZE 2896u
#define VELMORA_PARTNER_FOLDER_OFFSET 336u
#define VELMORA_PARTNER_REPLACE_OFFSET 1360u
#define VELMORA_PARTNER_THIRD_OFFSET 2384u
#define VELMORA_PARTNER_PATH_MAX 108 /* the size of sun_path */

/* Replies. 0: handled (listed, or kept until the running burn has ended). */
#define VELMORA_PARTNER_HANDLED 0
/* Not a burn request Velmora can act upon: another kind or size, a record
 * over 64 KiB, or a folder that is not an absolute path naming a folder. */
#define VELMORA_PARTNER_REFUSED_MALFORMED (-1)
/* The folder must never be removed at Exit: "/", the home folder or a folder
 * above it, Velmora's program folder, a folder above it or inside it (such as
 * the viewer bundle), or a mount point. */
#define VELMORA_PARTNER_REFUSED_UNSAFE_FOLDER (-2)
/* Busy; send again later: a burn is running and VELMORA_PARTNER_QUEUE_MAX
 * requests already wait for its end, or (for a request that waits for the
 * outcome) 256 partners already wait for an outcome. */
#define VELMORA_PARTNER_REFUSED_QUEUE_FULL (-3)
/* How many requests wait for the end of a running burn at most. */
#define VELMORA_PARTNER_QUEUE_MAX 64

/* Outcomes. Burned: written, and read back and compared when the frame's
 * flags say VELMORA_OUTCOME_CHECKED. Failed: the job failed, the frame holds
 * its code and reason. Cancelled: the user cancelled the burn. Not burned: the
 * request was refused, or its entry was replaced or taken off the list, or
 * Velmora ended, before any burn of it. */
#define VELMORA_OUTCOME_BURNED 1
#define VELMORA_OUTCOME_FAILED 2
#define VELMORA_OUTCOME_CANCELLED 3
#define VELMORA_OUTCOME_NOT_BURNED 4
#define VELMORA_OUTCOME_CHECKED 0x1u
/* The largest outcome frame after its size field. */
#define VELMORA_OUTCOME_FRAME_MAX 4096u

/* An outcome frame, read. Texts are NUL-terminated UTF-8, cut to fit. */
struct velmora_partner_outcome {
    int32_t outcome;
    int32_t code;
    uint32_t flags;
    uint64_t files;
    uint64_t bytes;
    char recorder[256];
    char label[128];
    char reason[512];
    /* The discs the burn was to write, and how many were burned (and
     * checked); 1 and 1 (burned) or 0 from a Velmora that does not say. */
    uint32_t copies;
    uint32_t copies_good;
};

#ifdef __cplusplus
extern "C" {
#endif

/* The socket Velmora listens on, written into buffer. Returns buffer, or NULL
 * with errno ENAMETOOLONG when it does not fit, or ENOENT when no folder for
 * it is known. */
static inline char* velmora_partner_socket_path(char* buffer, size_t size)
{
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    const char* cache = getenv("XDG_CACHE_HOME");
    const char* home = getenv("HOME");
    int written;
    if (runtime && runtime[0] == '/')
        written = snprintf(buffer, size, "%s/velmora/partner.sock", runtime);
    else if (cache && cache[0] == '/')
        written = snprintf(buffer, size, "%s/velmora/partner.sock", cache);
    else if (home && home[0] == '/')
        written = snprintf(buffer, size, "%s/.cache/velmora/partner.sock", home);
    else {
        errno = ENOENT;
        return NULL;
    }
    if (written < 0 || (size_t)written >= size) {
        errno = ENAMETOOLONG;
        return NULL;
    }
    return buffer;
}

/* What a reply means, as a short English text. */
static inline const char* velmora_partner_reply_text(int32_t reply)
{
    switch (reply) {
    case VELMORA_PARTNER_HANDLED:
        return "handled";
    case VELMORA_PARTNER_REFUSED_MALFORMED:
        return "malformed request (not a burn record, or the folder is not an absolute path naming a folder)";
    case VELMORA_PARTNER_REFUSED_UNSAFE_FOLDER:
        return "unsafe folder (the root folder or a folder directly in it, a system folder, a home folder or a "
               "folder above one, Velmora's program folder or one of its own folders, a folder above or inside "
               "them, or a mount point)";
    case VELMORA_PARTNER_REFUSED_QUEUE_FULL:
        return "busy (a burn is running and too many requests already wait for its end, or 256 partners "
               "already wait for an outcome)";
    default:
        return "refused for an unknown reason";
    }
}

/* Makes an absolute path canonical by text, in place: no empty, "." or ".."
 * parts and no trailing "/" (".." at the root stays at the root; links are not
 * looked at). Returns 0, or -1 with errno EINVAL when the path is not absolute. */
static inline int velmora_partner_canonical_path(char* path)
{
    const char* in = path;
    size_t length = 0; /* of the canonical text written so far over the path */
    if (*in != '/') {
        errno = EINVAL;
        return -1;
    }
    while (*in) {
        const char* name;
        size_t size;
        while (*in == '/')
            ++in;
        name = in;
        while (*in && *in != '/')
            ++in;
        size = (size_t)(in - name);
        if (size == 0 || (size == 1 && name[0] == '.'))
            continue;
        if (size == 2 && name[0] == '.' && name[1] == '.') {
            while (length > 0 && path[length - 1] != '/')
                --length;
            if (length > 0)
                --length;
            continue;
        }
        /* The text written never overtakes the text read: each part read
         * brings at least one "/" for the one written. */
        path[length++] = '/';
        memmove(path + length, name, size);
        length += size;
    }
    if (length == 0)
        path[length++] = '/';
    path[length] = '\0';
    return 0;
}

/* Writes a UTF-8 text as NUL-terminated UTF-16LE into a field of `width`
 * bytes. Returns 0, or -1 with errno EILSEQ or ENAMETOOLONG. */
static inline int velmora_partner_put_text(unsigned char* field, size_t width, const char* text)
{
    const unsigned char* s = (const unsigned char*)text;
    size_t units = 0;
    while (*s) {
        uint32_t c;
        int extra;
        int i;
        if (*s < 0x80) { c = *s; extra = 0; }
        else if ((*s & 0xE0) == 0xC0) { c = *s & 0x1Fu; extra = 1; }
        else if ((*s & 0xF0) == 0xE0) { c = *s & 0x0Fu; extra = 2; }
        else if ((*s & 0xF8) == 0xF0) { c = *s & 0x07u; extra = 3; }
        else { errno = EILSEQ; return -1; }
        ++s;
        for (i = 0; i < extra; ++i, ++s) {
            if ((*s & 0xC0) != 0x80) { errno = EILSEQ; return -1; }
            c = (c << 6) | (*s & 0x3Fu);
        }
        if ((extra == 1 && c < 0x80) || (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000)
            || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            errno = EILSEQ;
            return -1;
        }
        {
            uint16_t pair[2];
            int count = 1;
            if (c >= 0x10000) {
                pair[0] = (uint16_t)(0xD800 + ((c - 0x10000) >> 10));
                pair[1] = (uint16_t)(0xDC00 + ((c - 0x10000) & 0x3FF));
                count = 2;
            } else {
                pair[0] = (uint16_t)c;
            }
            /* Room must stay for the NUL. */
            if ((units + (size_t)count + 1) * 2 > width) { errno = ENAMETOOLONG; return -1; }
            for (i = 0; i < count; ++i, ++units) {
                field[units * 2] = (unsigned char)(pair[i] & 0xFF);
                field[units * 2 + 1] = (unsigned char)(pair[i] >> 8);
            }
        }
    }
    field[units * 2] = 0;
    field[units * 2 + 1] = 0;
    return 0;
}

/* Builds the 2896-byte burn record for a folder and a replace name (UTF-8;
 * NULL or "" replaces nothing). */
static inline int velmora_partner_make_record(unsigned char record[VELMORA_PARTNER_RECORD_SIZE],
                                              const char* folder, const char* replace_name)
{
    memset(record, 0, VELMORA_PARTNER_RECORD_SIZE);
    if (velmora_partner_put_text(record + VELMORA_PARTNER_FOLDER_OFFSET,
                                 VELMORA_PARTNER_REPLACE_OFFSET - VELMORA_PARTNER_FOLDER_OFFSET,
                                 folder) != 0)
        return -1;
    return velmora_partner_put_text(record + VELMORA_PARTNER_REPLACE_OFFSET,
                                    VELMORA_PARTNER_THIRD_OFFSET - VELMORA_PARTNER_REPLACE_OFFSET,
                                    replace_name ? replace_name : "");
}

static inline void velmora_partner_put_u32(unsigned char* out, uint32_t value)
{
    out[0] = (unsigned char)(value & 0xFF);
    out[1] = (unsigned char)((value >> 8) & 0xFF);
    out[2] = (unsigned char)((value >> 16) & 0xFF);
    out[3] = (unsigned char)((value >> 24) & 0xFF);
}

static inline int velmora_partner_write_all(int fd, const unsigned char* data, size_t size)
{
    while (size > 0) {
        ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        data += sent;
        size -= (size_t)sent;
    }
    return 0;
}

/* Connects to the running Velmora and checks that it runs as our user.
 * Returns the socket, or -1 with errno set. */
static inline int velmora_partner_connect(void)
{
    /* The kernel's SO_PEERCRED record (struct ucred, which C hides without _GNU_SOURCE). */
    struct velmora_partner_ucred {
        pid_t pid;
        uid_t uid;
        gid_t gid;
    } peer;
    struct sockaddr_un address;
    socklen_t length = sizeof peer;
    int fd;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (!velmora_partner_socket_path(address.sun_path, sizeof address.sun_path))
        return -1;
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, (const struct sockaddr*)&address, sizeof address) != 0
        || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    if (peer.uid != getuid()) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

/* Sends one raw request and waits for the answer. */
static inline int velmora_partner_send(uint32_t dw_data, const void* data, uint32_t cb_data,
                                       int32_t* reply)
{
    unsigned char header[8];
    unsigned char answer[4];
    size_t got = 0;
    int fd = velmora_partner_connect();
    if (fd < 0)
        return -1;
    velmora_partner_put_u32(header, dw_data);
    velmora_partner_put_u32(header + 4, cb_data);
    if (velmora_partner_write_all(fd, header, sizeof header) != 0
        || velmora_partner_write_all(fd, (const unsigned char*)data, cb_data) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    while (got < sizeof answer) {
        ssize_t n = read(fd, answer + got, sizeof answer - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int saved = n < 0 ? errno : EPROTO;
            close(fd);
            errno = saved;
            return -1;
        }
        got += (size_t)n;
    }
    close(fd);
    if (reply)
        *reply = (int32_t)((uint32_t)answer[0] | ((uint32_t)answer[1] << 8)
                           | ((uint32_t)answer[2] << 16) | ((uint32_t)answer[3] << 24));
    return 0;
}

/* The burn record for a folder in its canonical form (see
 * velmora_partner_canonical_path); "/" is refused with EINVAL. */
static inline int velmora_partner_make_folder_record(unsigned char record[VELMORA_PARTNER_RECORD_SIZE],
                                                     const char* folder, const char* replace_name)
{
    char* canonical = (char*)malloc(strlen(folder) + 1);
    int made;
    if (!canonical)
        return -1;
    strcpy(canonical, folder);
    if (velmora_partner_canonical_path(canonical) != 0 || strcmp(canonical, "/") == 0) {
        free(canonical);
        errno = EINVAL;
        return -1;
    }
    made = velmora_partner_make_record(record, canonical, replace_name);
    free(canonical);
    return made;
}

/* Hands a folder (an absolute path, UTF-8) over for burning, replacing the
 * burn-list entry named replace_name if any. The path is sent in its canonical
 * form (see velmora_partner_canonical_path); "/" is refused with EINVAL. */
static inline int velmora_partner_send_folder(const char* folder, const char* replace_name,
                                              int32_t* reply)
{
    unsigned char record[VELMORA_PARTNER_RECORD_SIZE];
    if (velmora_partner_make_folder_record(record, folder, replace_name) != 0)
        return -1;
    return velmora_partner_send(VELMORA_PARTNER_KIND, record, VELMORA_PARTNER_RECORD_SIZE, reply);
}

/* Milliseconds of a steady clock (the elapsed real time of times(), which C99
 * programs without POSIX feature macros have too). */
static inline long long velmora_partner_now_ms(void)
{
    struct tms unused;
    const long ticks = sysconf(_SC_CLK_TCK);
    return (long long)times(&unused) * 1000 / (ticks > 0 ? ticks : 100);
}

static inline uint32_t velmora_partner_get_u32(const unsigned char* in)
{
    return (uint32_t)in[0] | ((uint32_t)in[1] << 8) | ((uint32_t)in[2] << 16) | ((uint32_t)in[3] << 24);
}

static inline uint64_t velmora_partner_get_u64(const unsigned char* in)
{
    return (uint64_t)velmora_partner_get_u32(in) | ((uint64_t)velmora_partner_get_u32(in + 4) << 32);
}

/* Reads exactly size bytes, waiting until the deadline (a time of
 * velmora_partner_now_ms; -1 for none). Returns 0, or -1 with errno: ETIMEDOUT, or
 * ECONNRESET when the peer closed first (*got then tells how much came). */
static inline int velmora_partner_read_until(int fd, unsigned char* data, size_t size, long long deadline,
                                             size_t* got)
{
    *got = 0;
    while (*got < size) {
        struct pollfd wait;
        int timeout = -1;
        ssize_t n;
        if (deadline >= 0) {
            const long long left = deadline - velmora_partner_now_ms();
            if (left <= 0) {
                errno = ETIMEDOUT;
                return -1;
            }
            timeout = left > 0x7fffffff ? 0x7fffffff : (int)left;
        }
        wait.fd = fd;
        wait.events = POLLIN;
        wait.revents = 0;
        if (poll(&wait, 1, timeout) < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (wait.revents == 0)
            continue; /* the deadline is looked at again */
        n = read(fd, data + *got, size - *got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0) {
            errno = ECONNRESET;
            return -1;
        }
        *got += (size_t)n;
    }
    return 0;
}

/* Takes one length-prefixed text of a frame into out (cut to fit). Returns
 * the bytes it took, or 0 when the frame ends inside it. */
static inline size_t velmora_partner_take_text(const unsigned char* in, size_t left, char* out, size_t size)
{
    size_t length;
    size_t kept;
    if (left < 2)
        return 0;
    length = (size_t)in[0] | ((size_t)in[1] << 8);
    if (length > left - 2)
        return 0;
    kept = length < size - 1 ? length : size - 1;
    /* Never cut inside a UTF-8 sequence. */
    while (kept > 0 && kept < length && (in[2 + kept] & 0xC0) == 0x80)
        --kept;
    memcpy(out, in + 2, kept);
    out[kept] = '\0';
    return 2 + length;
}

/* Reads one outcome frame. Returns 0, or -1 with errno (EPROTO: not a frame). */
static inline int velmora_partner_read_outcome(int fd, long long deadline, struct velmora_partner_outcome* outcome)
{
    unsigned char size_field[4];
    unsigned char frame[VELMORA_OUTCOME_FRAME_MAX];
    size_t got;
    size_t size;
    size_t at = 28;
    size_t taken;
    if (velmora_partner_read_until(fd, size_field, sizeof size_field, deadline, &got) != 0)
        return -1;
    size = velmora_partner_get_u32(size_field);
    if (size < 28 + 6 || size > sizeof frame) {
        errno = EPROTO;
        return -1;
    }
    if (velmora_partner_read_until(fd, frame, size, deadline, &got) != 0)
        return -1;
    memset(outcome, 0, sizeof *outcome);
    outcome->outcome = (int32_t)velmora_partner_get_u32(frame);
    outcome->code = (int32_t)velmora_partner_get_u32(frame + 4);
    outcome->flags = velmora_partner_get_u32(frame + 8);
    outcome->files = velmora_partner_get_u64(frame + 12);
    outcome->bytes = velmora_partner_get_u64(frame + 20);
    if ((taken = velmora_partner_take_text(frame + at, size - at, outcome->recorder, sizeof outcome->recorder)) == 0
        || (at += taken, taken = velmora_partner_take_text(frame + at, size - at, outcome->label, sizeof outcome->label)) == 0
        || (at += taken, taken = velmora_partner_take_text(frame + at, size - at, outcome->reason, sizeof outcome->reason)) == 0
        || outcome->outcome < VELMORA_OUTCOME_BURNED || outcome->outcome > VELMORA_OUTCOME_NOT_BURNED) {
        errno = EPROTO;
        return -1;
    }
    at += taken;
    if (size - at >= 8) {
        outcome->copies = velmora_partner_get_u32(frame + at);
        outcome->copies_good = velmora_partner_get_u32(frame + at + 4);
        if (outcome->copies_good > outcome->copies) {
            errno = EPROTO;
            return -1;
        }
    } else {
        /* A Velmora before copies: one disc, good when burned. */
        outcome->copies = 1;
        outcome->copies_good = outcome->outcome == VELMORA_OUTCOME_BURNED ? 1u : 0u;
    }
    return 0;
}

/* Hands a folder over as velmora_partner_send_folder does, asking for the
 * outcome of its first burn, and waits for it up to timeout_ms milliseconds
 * (-1: without a limit). Returns 0 with *reply and *outcome filled: a refused
 * request (a negative *reply) comes with an outcome VELMORA_OUTCOME_NOT_BURNED
 * at once. *reply is set as soon as it arrives, also when the call then fails
 * with ETIMEDOUT or ECONNRESET. */
static inline int velmora_partner_send_folder_wait(const char* folder, const char* replace_name, int timeout_ms,
                                                   int32_t* reply, struct velmora_partner_outcome* outcome)
{
    unsigned char record[VELMORA_PARTNER_RECORD_SIZE];
    unsigned char header[8];
    unsigned char answer[4];
    long long deadline = -1;
    size_t got;
    int32_t answered;
    int fd;
    int saved;
    if (timeout_ms >= 0)
        deadline = velmora_partner_now_ms() + timeout_ms;
    if (velmora_partner_make_folder_record(record, folder, replace_name) != 0)
        return -1;
    fd = velmora_partner_connect();
    if (fd < 0)
        return -1;
    velmora_partner_put_u32(header, VELMORA_PARTNER_KIND_WITH_OUTCOME);
    velmora_partner_put_u32(header + 4, VELMORA_PARTNER_RECORD_SIZE);
    if (velmora_partner_write_all(fd, header, sizeof header) != 0
        || velmora_partner_write_all(fd, record, sizeof record) != 0)
        goto failed;
    if (velmora_partner_read_until(fd, answer, sizeof answer, deadline, &got) != 0) {
        if (errno == ECONNRESET)
            errno = EPROTO; /* not delivered */
        goto failed;
    }
    answered = (int32_t)velmora_partner_get_u32(answer);
    if (reply)
        *reply = answered;
    if (velmora_partner_read_outcome(fd, deadline, outcome) != 0) {
        /* An older Velmora refuses the kind and closes. */
        if (errno == ECONNRESET && answered == VELMORA_PARTNER_REFUSED_MALFORMED)
            errno = ENOTSUP;
        goto failed;
    }
    close(fd);
    return 0;
failed:
    saved = errno;
    close(fd);
    errno = saved;
    return -1;
}

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_PARTNER_CLIENT_H */
