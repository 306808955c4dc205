#include "agent/web/http_date.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

struct NameRow {
    const char* name;
    int number;
};

template <size_t N>
std::array<NameRow, N> sortedByName(std::array<NameRow, N> rows) {
    std::sort(rows.begin(), rows.end(),
              [](const NameRow& a, const NameRow& b) { return std::strcmp(a.name, b.name) < 0; });
    return rows;
}

// Sorted once on first use; function-local statics are initialised thread-safely.
const std::array<NameRow, 14>& weekdays() {
    static const std::array<NameRow, 14> rows = sortedByName(std::array<NameRow, 14>{{
        {"sun", 0}, {"sunday", 0}, {"mon", 1}, {"monday", 1}, {"tue", 2}, {"tuesday", 2},
        {"wed", 3}, {"wednesday", 3}, {"thu", 4}, {"thursday", 4}, {"fri", 5}, {"friday", 5},
        {"sat", 6}, {"saturday", 6},
    }});
    return rows;
}

const std::array<NameRow, 23>& months() {
    static const std::array<NameRow, 23> rows = sortedByName(std::array<NameRow, 23>{{
        {"jan", 0}, {"january", 0}, {"feb", 1}, {"february", 1}, {"mar", 2}, {"march", 2},
        {"apr", 3}, {"april", 3}, {"may", 4}, {"jun", 5}, {"june", 5}, {"jul", 6}, {"july", 6},
        {"aug", 7}, {"august", 7}, {"sep", 8}, {"september", 8}, {"oct", 9}, {"october", 9},
        {"nov", 10}, {"november", 10}, {"dec", 11}, {"december", 11},
    }});
    return rows;
}

template <size_t N>
bool lookupName(const std::array<NameRow, N>& rows, char* word, int& number) {
    for (char* c = word; *c; ++c) {
        if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
    }
    int low = 0;
    int high = static_cast<int>(N) - 1;
    while (low <= high) {
        int middle = (low + high) / 2;
        int order = std::strcmp(word, rows[middle].name);
        if (order < 0) {
            high = middle - 1;
        } else if (order > 0) {
            low = middle + 1;
        } else {
            number = rows[middle].number;
            return true;
        }
    }
    return false;
}

constexpr int kMaxWord = 400;
// More digits than any valid field has; longer runs are rejected, never overflowed.
constexpr int kMaxDigits = 9;

struct DateFields {
    char weekday[kMaxWord + 1] = "";
    char month[kMaxWord + 1] = "";
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
};

// Patterns in the manner of scanf: a blank matches any run of white space
// (none included), %D %Y %H %N %S read the day, year, hour, minute and second
// as decimal numbers after optional white space, %W and %M read a word of
// letters (weekday, month), every other character matches itself.
const char* const kDatePatterns[] = {
    "%D-%M-%Y %H:%N:%S GMT",
    "%D %M %Y %H:%N:%S GMT",
    "%H:%N:%S GMT %D-%M-%Y",
    "%H:%N:%S GMT %D %M %Y",
    "%W, %D-%M-%Y %H:%N:%S GMT",
    "%W, %D %M %Y %H:%N:%S GMT",
    "%W %M %D %H:%N:%S GMT %Y",
};

bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool readWord(const char*& t, char* word) {
    int length = 0;
    while (isLetter(*t) && length < kMaxWord) word[length++] = *t++;
    word[length] = '\0';
    return length > 0;
}

bool readNumber(const char*& t, int& value) {
    while (isWhite(*t)) ++t;
    int digits = 0;
    value = 0;
    for (; isDigit(*t); ++t) {
        if (++digits > kMaxDigits) return false;
        value = value * 10 + (*t - '0');
    }
    return digits > 0;
}

// The whole text must match; only blanks and tabs may follow the last field.
bool scanDate(const char* t, const char* p, DateFields& fields) {
    while (*p) {
        if (*p == ' ') {
            while (isWhite(*t)) ++t;
            ++p;
            continue;
        }
        if (*p != '%') {
            if (*p++ != *t++) return false;
            continue;
        }
        char field = p[1];
        p += 2;
        bool ok = false;
        switch (field) {
            case 'W': ok = readWord(t, fields.weekday); break;
            case 'M': ok = readWord(t, fields.month); break;
            case 'D': ok = readNumber(t, fields.day); break;
            case 'Y': ok = readNumber(t, fields.year); break;
            case 'H': ok = readNumber(t, fields.hour); break;
            case 'N': ok = readNumber(t, fields.minute); break;
            case 'S': ok = readNumber(t, fields.second); break;
        }
        if (!ok) return false;
    }
    while (*t == ' ' || *t == '\t') ++t;
    return *t == '\0';
}

// The weekday must be a known name too, though it does not enter the result.
bool namesKnown(const char* pattern, DateFields& fields, int& month) {
    int weekday;
    if (!lookupMonth(fields.month, month)) return false;
    return std::strstr(pattern, "%W") == nullptr || lookupWeekday(fields.weekday, weekday);
}

// Two-digit years: below 70 is 20xx; 70 to 1900 counts from 1900 (also
// catching years written as years since 1900).
int fullYear(int year) {
    if (year >= 1901) return year;
    if (year < 70) return 2000 + year;
    return 1900 + year;
}

bool inRange(const DateFields& f, int year) {
    return f.day >= 1 && f.day <= 31 && f.hour <= 23 && f.minute <= 59 && f.second <= 60 && year >= 1970 &&
           year <= 9999;
}

// Leap years in [1, year).
int64_t leapYearsBefore(int64_t year) {
    int64_t y = year - 1;
    return y / 4 - y / 100 + y / 400;
}

const int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

}  // namespace

bool lookupWeekday(char* word, int& number) { return lookupName(weekdays(), word, number); }

bool lookupMonth(char* word, int& number) { return lookupName(months(), word, number); }

bool isLeapYear(int year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

int64_t utcToSeconds(const std::tm& time) {
    const int64_t year = 1900 + static_cast<int64_t>(time.tm_year);
    const int month = time.tm_mon;
    if (month < 0 || month > 11) return -1;
    // Counting leap years in full keeps 2100, 2200... common years.
    int64_t days = kDaysBeforeMonth[month] + 365 * (year - 1970) + leapYearsBefore(year) - leapYearsBefore(1970);
    if (month >= 2 && isLeapYear(static_cast<int>(year))) ++days;
    return ((days + time.tm_mday - 1) * 24 + time.tm_hour) * 60 * 60 + time.tm_min * 60 + time.tm_sec;
}

int64_t parseHttpDate(const char* text) {
    if (text == nullptr) return -1;
    while (*text == ' ' || *text == '\t') ++text;
    for (const char* pattern : kDatePatterns) {
        DateFields fields;
        int month = 0;
        if (!scanDate(text, pattern, fields) || !namesKnown(pattern, fields, month)) continue;
        const int year = fullYear(fields.year);
        if (!inRange(fields, year)) return -1;
        std::tm time{};
        time.tm_sec = fields.second;
        time.tm_min = fields.minute;
        time.tm_hour = fields.hour;
        time.tm_mday = fields.day;
        time.tm_mon = month;
        time.tm_year = year - 1900;
        return utcToSeconds(time);
    }
    return -1;
}
