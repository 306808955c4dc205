#pragma once
// The placeholder values of one page, put into its template in a single
// pass: inserted text is never searched again, so a value can neither fill
// nor expand another placeholder, whatever it holds.
#include <array>
#include <string>
#include <string_view>
#include <vector>

class PageFill {
public:
    PageFill();
    // The first value given for a placeholder stays.
    void set(const std::string& placeholder, std::string value);
    void set(const std::string& placeholder, int value);
    bool has(const std::string& placeholder) const;

    // Where placeholders overlap ($stdout and $stdoutHtml) the longest match wins.
    std::string apply(std::string_view page) const;
    // The same on a terminated page buffer (Buffer), which stays terminated.
    template <typename PageBuffer>
    void applyTo(PageBuffer& page) const {
        std::string filled = apply(page.getData());  // up to the first NUL
        page.clear();
        page.append(filled);
        page.terminate();
    }

private:
    struct Entry {
        std::string placeholder;
        std::string value;
        int next = -1;  // the next entry of the same list
    };
    // Setting costs no search. The placeholders that begin with the same two
    // characters (or are the same single one) form a list in the order they
    // were set, so at a page position only a few are compared, and of two
    // equal ones the first set is met first.
    static const size_t kLists = 256;
    static size_t listOf(unsigned char first, unsigned char second) { return (first * 31u + second) % kLists; }
    static const unsigned char kBegins = 1;  // a placeholder begins with the character
    static const unsigned char kIsOne = 2;   // a placeholder is the character alone
    void longestAt(int list, std::string_view rest, const Entry*& match) const;

    std::vector<Entry> entries;
    std::array<int, kLists> listHead;  // -1: empty
    std::array<int, kLists> listTail;
    std::array<unsigned char, 256> startFlags{};
};
