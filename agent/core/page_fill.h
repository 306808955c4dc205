#pragma once
// The placeholder values of one page, put into its template in a single
// pass: inserted text is never searched again, so a value can neither fill
// nor expand another placeholder, whatever it holds. The cost is one pass
// over the page, however many placeholders there are.
#include <array>
#include <string>
#include <string_view>
#include <vector>

// A "$" placeholder is "$" and a name of letters, digits and underscores; the
// name ends where any other character stands, so "$rootDir/x" is $rootDir
// followed by "/x", and "$title<" is $title followed by "<".
bool isNameCharacter(char c);
// The end of the name that begins after the "$" at dollar (dollar + 1 when none does).
size_t placeholderNameEnd(std::string_view text, size_t dollar);
// "$" and at least one name character, nothing else.
bool isPlaceholderName(std::string_view placeholder);

class PageFill {
public:
    PageFill();
    // The first value given for a placeholder stays. A placeholder beginning
    // with "$" that is no placeholder name is never filled; other markers
    // (an HTML comment) are matched as they stand.
    void set(const std::string& placeholder, std::string value);
    void set(const std::string& placeholder, int value);
    bool has(const std::string& placeholder) const;

    // A "$" placeholder fills only its whole name ($stdout never fills the
    // start of $stdoutHtml or of $stdoutX); where other markers overlap the
    // longest wins.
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
    // The placeholders as a tree of their characters, node 0 the root: the
    // longest placeholder at a page position is found by walking down from
    // the root, without looking at the others. A node's children are few
    // (most have one), so they are a list.
    struct Node {
        int firstChild = -1;
        int nextSibling = -1;
        int value = -1;  // index into values; -1 where no placeholder ends
        unsigned char c = 0;
    };
    int childOf(int node, unsigned char c) const;
    int addChild(int node, unsigned char c);
    // The value index of the placeholder at page[at], and its end; -1 without one.
    int match(std::string_view page, size_t at, size_t& end) const;

    std::vector<Node> nodes = std::vector<Node>(1);
    std::array<bool, 256> startsOne{};  // the characters that begin a placeholder
    std::vector<std::string> values;
};
