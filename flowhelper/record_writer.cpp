/*
 * Turns each event into one line of text: a leading letter, then fields that each bring their own
 * space, then a newline. The record methods append to m_out through Num and Hex, and Flush sends
 * the whole string and empties it. Progress bypasses m_out, so its line goes out ahead of records
 * still waiting there.
 */
#include "flowhelper/record_writer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace quellix::flow {

void TRecordWriter::Ready(int version, bool capture, bool atBirth, const std::string& why, const std::string& acceptWay,
                          const std::string& acceptWhy)
{
    m_out += "Q";
    Num(static_cast<uint64_t>(version));
    Num(capture ? 1 : 0);
    Num(atBirth ? 1 : 0);
    // An empty string becomes "-", which Hex never produces, so the field is still there for a
    // reader splitting on spaces; "ok" becomes 6f6b.
    auto text = [this](const std::string& value) {
        m_out += ' ';
        if (value.empty())
            m_out += '-';
        else
            Hex(reinterpret_cast<const uint8_t*>(value.data()), value.size());
    };
    text(why);
    // A section name is one word of letters, digits, '_' and '/'.
    m_out += ' ';
    m_out += acceptWay.empty() ? std::string("-") : acceptWay;
    text(acceptWhy);
    m_out += '\n';
}

void TRecordWriter::Owner(uint32_t pid, uint64_t start, const std::string& path)
{
    m_out += "P";
    Num(pid);
    Num(start);
    m_out += ' ';
    // Hex keeps a space or newline in the path from splitting the record.
    Hex(reinterpret_cast<const uint8_t*>(path.data()), path.size());
    m_out += '\n';
}

void TRecordWriter::OwnerGone(uint32_t pid, uint64_t start)
{
    m_out += "F";
    Num(pid);
    Num(start);
    m_out += '\n';
}

void TRecordWriter::Opened(uint64_t cookie, uint8_t proto, uint32_t pid, uint64_t start, const TEndpoint& local,
                           const TEndpoint& remote, bool existing, uint64_t in, uint64_t out)
{
    // The local family sets the size for both addresses: 8 hex digits for AF_INET, 32 for anything
    // else, so both ends must share a family.
    const size_t size = local.Family == AF_INET ? 4 : 16;
    m_out += "O";
    Num(cookie);
    Num(proto);
    Num(pid);
    Num(start);
    m_out += ' ';
    Hex(local.Addr.data(), size);
    Num(local.Port);
    m_out += ' ';
    Hex(remote.Addr.data(), size);
    Num(remote.Port);
    Num(existing ? 1 : 0);
    Num(in);
    Num(out);
    m_out += '\n';
}

void TRecordWriter::Totals(bool closed, uint64_t cookie, uint64_t in, uint64_t out)
{
    m_out += closed ? "C" : "U";
    Num(cookie);
    Num(in);
    Num(out);
    m_out += '\n';
}

void TRecordWriter::End(uint64_t unattributed, uint64_t dropped, uint64_t birthsMissed, const TSearchStats& search,
                        uint64_t closeLosses, uint64_t lostConnections, uint64_t lostBytes, uint64_t held)
{
    m_out += "E";
    Num(unattributed);
    Num(dropped);
    Num(birthsMissed);
    Num(search.NewAsked);
    Num(search.NewPassed);
    Num(search.Searches);
    // Integer division drops the remainder: 1999 goes out as 1.
    Num(search.SearchUs / 1000);
    Num(closeLosses);
    Num(lostConnections);
    Num(lostBytes);
    Num(held);
    m_out += '\n';
}

void TRecordWriter::Progress()
{
    static const char line[] = "K\n";
    for (;;) {
        const ssize_t n = write(STDOUT_FILENO, line, sizeof line - 1);
        if (n == static_cast<ssize_t>(sizeof line - 1))
            return;
        if (n < 0 && errno == EINTR)
            continue;
        _exit(0);  // the program is gone (two bytes are never written in part)
    }
}

void TRecordWriter::Flush()
{
    size_t done = 0;
    while (done < m_out.size()) {
        // A write may take only part of the text; the next one resumes at done.
        const ssize_t n = write(STDOUT_FILENO, m_out.data() + done, m_out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(0);  // the program is gone
        done += static_cast<size_t>(n);
    }
    m_out.clear();
}

void TRecordWriter::Hex(const uint8_t* bytes, size_t count)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < count; ++i) {
        m_out += digits[bytes[i] >> 4];
        m_out += digits[bytes[i] & 15];
    }
}

void TRecordWriter::Num(uint64_t value)
{
    // The largest value has 20 digits; with the space and the terminator that is 22 bytes, so
    // snprintf never truncates and n is the exact length to append.
    char text[24];
    const int n = snprintf(text, sizeof text, " %llu", static_cast<unsigned long long>(value));
    m_out.append(text, static_cast<size_t>(n));
}

}  // namespace quellix::flow
