// A result's report table, output and error texts and exception records.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "agent/results/test_result.h"
#include "agent/web/html_entities.h"
#include "netlib/socket_exception.h"

namespace {

// Upper bound on the cells of one row taken from a text line: a requested count of 250 is cut to
// 100, and the fields after the hundredth are dropped.
constexpr int kMaxReportCells = 100;

// Bytes with an HTML entity become the entity; CR becomes a blank unless
// kept. Only what fits in room bytes is appended, whole entities only.
TestResult::Appended appendEscaped(std::string& to, const std::string& text, bool keepCr, size_t room) {
    TestResult::Appended appended;
    // The bytes are read as unsigned, so one above 127 does not reach htmlEntity as a negative
    // number.
    for (unsigned char c : text) {
        const char* entity = htmlEntity(c);
        const size_t size = entity ? strlen(entity) : 1;
        // The subtraction cannot wrap, because stored never exceeds room. Stopping at the first
        // piece that does not fit keeps the result an unbroken prefix: with room 4, "a&b" stores
        // "a", then finds 3 bytes left for the 5 of "&amp;" and ends with used 1 and stored 1.
        if (size > room - appended.stored) break;
        if (entity) {
            to += entity;
        } else {
            to += c == '\r' && !keepCr ? ' ' : static_cast<char>(c);
        }
        appended.stored += size;
        ++appended.used;
    }
    return appended;
}

TestResult::Appended appendRaw(std::string& to, const std::string& text, size_t room) {
    // A room of npos is larger than any text, so it means no limit.
    const size_t size = std::min(text.size(), room);
    to.append(text, 0, size);
    return TestResult::Appended{size, size};
}

// Minutes and seconds of the local time: the hour is not shown.
std::string minuteSecondText(time_t t) {
    struct tm local {};
    // localtime_r fills the caller's own struct, so threads building tables at the same time do
    // not share a buffer.
    localtime_r(&t, &local);
    char text[16];
    snprintf(text, sizeof text, "%02d:%02d", local.tm_min, local.tm_sec);
    return text;
}

}  // namespace

void TestResult::setReportColumns(const std::vector<std::string>& names) {
    Guard guard(mutex);
    columnNames = names;
}

void TestResult::addReportRow(time_t time, const std::vector<std::string>& cells) {
    // onReply and addStreamingRows get here with the mutex already held by the same thread, so the
    // mutex has to allow a second lock by its owner.
    Guard guard(mutex);
    // Once the table is full the earliest rows stay and later ones are only counted, which bounds
    // the memory of a long test.
    if (rows.size() >= MaxReportRows) {
        ++rowsLeftOut;
        return;
    }
    rows.push_back(ReportRow{time, cells});
}

void TestResult::addReportRowFromLine(time_t time, const std::string& line, int count) {
    // A negative count would turn into a huge size in the cast at the resize below.
    if (count < 0) count = 0;
    if (count > kMaxReportCells) count = kMaxReportCells;
    std::vector<std::string> cells;
    size_t from = 0;
    // Using <= rather than < lets a line ending in a tab yield its last, empty field. For "a\tb"
    // and a count of 3, the loop takes "a" and "b", then from is 4, past the size of 3, and the
    // resize supplies the third cell.
    while (static_cast<int>(cells.size()) < count && from <= line.size()) {
        size_t tab = line.find('\t', from);
        if (tab == std::string::npos) tab = line.size();
        cells.push_back(line.substr(from, tab - from));
        from = tab + 1;
    }
    // A short line gets empty cells for the fields it lacks.
    cells.resize(static_cast<size_t>(count));
    addReportRow(time, cells);
}

// Index 0 is the oldest row, which the HTML table numbers 1. The caller gets a copy, so it stays
// valid after the lock is released; an index out of range gives no value.
std::optional<ReportRow> TestResult::getReportRow(int index) const {
    Guard guard(mutex);
    if (index < 0 || static_cast<size_t>(index) >= rows.size()) return std::nullopt;
    return rows[static_cast<size_t>(index)];
}

std::string TestResult::getReportTableHtml() const {
    Guard guard(mutex);
    std::string html = "<table border=\"1\" style=\"text-align: right\" >\n";
    if (!columnNames.empty()) {
        html += "<tr>";
        for (const std::string& name : columnNames) html += "<td><b>" + name + "</b></td>";
        html += "</tr>\n";
    }
    if (rowsLeftOut > 0) {
        // Above the newest row kept: the rows left out came after it.
        const std::string left = std::to_string(rowsLeftOut);
        // The notice is a single cell stretched over the named columns; without names there is no
        // width to give.
        const std::string span = columnNames.empty() ? "" : " colspan=\"" + std::to_string(columnNames.size()) + "\"";
        html += "<tr>\n<td" + span + ">" +
                (testType == TestTypeResponse ? "The figures count " + left + " more replies than this table shows."
                                              : left + " more report rows are left out of this table.") +
                "</td>\n</tr>\n";
    }
    // The newest row comes first. The test happens before the decrement, so the unsigned index
    // ends at 0 without wrapping: three rows are visited as 2, 1, 0 and numbered 3, 2, 1.
    for (size_t i = rows.size(); i-- > 0;) {
        const ReportRow& row = rows[i];
        html += "<tr>\n<td>" + std::to_string(i + 1) + "</td>\n";
        html += "<td>" + minuteSecondText(row.time) + "</td>\n";
        for (const std::string& cell : row.cells) html += "<td>" + (cell.empty() ? "&nbsp;" : cell) + "</td>\n";
        html += "</tr>\n";
    }
    html += "</table>\n";
    return html;
}

void TestResult::appendOutput(const std::string& text) { appendOutput(text, std::string::npos); }

void TestResult::appendOutput(const char* text) { appendOutput(std::string(text ? text : "")); }

void TestResult::appendError(const std::string& text) { appendError(text, std::string::npos); }

// The returned used and stored differ once an entity has been written, so a caller continuing a
// cut text must go on from used, not from stored. Text already in HTML is appended byte for byte.
TestResult::Appended TestResult::appendOutput(const std::string& text, size_t room) {
    Guard guard(mutex);
    return stdoutHtml ? appendRaw(outputText, text, room) : appendEscaped(outputText, text, false, room);
}

TestResult::Appended TestResult::appendError(const std::string& text, size_t room) {
    Guard guard(mutex);
    return stderrHtml ? appendRaw(errorText, text, room) : appendEscaped(errorText, text, true, room);
}

void TestResult::printOutput(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring call uses up args, so the second pass needs its own copy, taken before that
    // call.
    va_copy(again, args);
    int length = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    // A formatting error gives a negative length and is treated like empty text.
    if (length > 0) {
        // The extra byte is for the terminating zero that vsnprintf writes; it is trimmed off
        // afterwards. "%d" with 42 measures 2, formats into 3 bytes and ends as 2.
        text.resize(static_cast<size_t>(length) + 1);
        vsnprintf(&text[0], text.size(), format, again);
        text.resize(static_cast<size_t>(length));
    }
    va_end(again);
    appendOutput(text);
    // The console gets the text before any escaping, and through fputs, so a percent sign in it is
    // not read as a format again.
    fputs(text.c_str(), stdout);
}

std::string TestResult::getOutputText() const {
    Guard guard(mutex);
    return outputText;
}

std::string TestResult::getErrorText() const {
    Guard guard(mutex);
    return errorText;
}

void TestResult::recordSocketException(const SocketException& e, const char* file, int line) {
    Guard guard(mutex);
    // Appended directly instead of through appendOutput, which would escape these tags when the
    // output is not HTML. That is why the message is escaped separately.
    outputText += "<h4>Socket exception recorded</h4><p>\n";
    outputText += htmlEscape(e.getMessage()) + ", code=" + std::to_string(e.getErrorCode()) +
                  ", severity=" + std::to_string(e.isError()) + " (File: " + (file ? file : "") + " line " +
                  std::to_string(line) + ")</p>\n";
}

void TestResult::recordRuntimeException(const std::runtime_error& e, const char* file, int line) {
    Guard guard(mutex);
    outputText += "<h4>Runtime exception recorded</h4><p>\n";
    outputText += htmlEscape(e.what()) + " (File: " + (file ? file : "") + " line " + std::to_string(line) + ")</p>\n";
}

// With no exception object to ask, the place where it was caught is all that can be recorded.
void TestResult::recordUnknownException(const char* file, int line) {
    Guard guard(mutex);
    outputText += "<h4>Unidentified runtime exception recorded</h4><p>\n";
    outputText += std::string(" (File: ") + (file ? file : "") + " line " + std::to_string(line) + ")</p>\n";
}
