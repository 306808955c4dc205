#pragma once
// The dates of If-Modified-Since headers, as seconds since 1970 (UTC).
#include <cstdint>
#include <ctime>

// The three HTTP date forms and four more orderings; -1 for anything else,
// trailing text other than blanks and tabs, or a field out of range.
int64_t parseHttpDate(const char* text);

// Lower-case the word in place and look it up; true with its number when found.
bool lookupWeekday(char* word, int& number);
bool lookupMonth(char* word, int& number);

// Seconds since 1970 of a broken-down UTC time (tm_sec, tm_min, tm_hour,
// tm_mday, tm_mon 0-11, tm_year since 1900; the other fields are ignored);
// -1 for a month outside 0-11.
int64_t utcToSeconds(const std::tm& time);

bool isLeapYear(int year);
