#ifndef LOGREPORT_PLUGINS_SUPPORT_REPORTTEXT_H
#define LOGREPORT_PLUGINS_SUPPORT_REPORTTEXT_H

#include <cstdint>
#include <string>
#include <string_view>

// Text helpers that our page plug-ins share for their report sections: escaping, safe link
// targets, numbers, shares, times and hosts.  Stateless and thread-safe; linked into each
// module, so nothing here is part of the host's interface.
namespace report {

// Text as HTML character data or a quoted attribute value: & < > " ' as references.
std::string Escape(const char* P, std::size_t N);
inline std::string Escape(const std::string& S) { return Escape(S.data(), S.size()); }
// Escape's text appended to Out.
void AppendEscaped(std::string& Out, const char* P, std::size_t N);

// A URL for an href, escaped: with "./" in front when a browser would send it elsewhere than
// this site's paths (a scheme other than http or https, "//host", "/\host", "\\host").
std::string Href(const std::string& URL);

// A URL as a report cell shows it, escaped: a link to it when AsLink (with Href's target),
// else text; "(empty request)" as text for an empty one, which names nothing to open.
std::string URLText(const std::string& URL, bool AsLink);
// URLText's text appended to Out.
void AppendURLText(std::string& Out, std::string_view URL, bool AsLink);

// 1234567 -> "1,234,567".
std::string Grouped(long long N);
// Grouped's text appended to Out.
void AppendGrouped(std::string& Out, long long N);
// Part of Whole as a percentage with one decimal ("12.3 %"); "<0.1 %" for a small nonzero
// share, "0 %" for none, a no-break space before the sign.  Plain text: escape it for a page.
std::string Share(long long Part, long long Whole);

// Seconds since 1970 UTC as "2023-10-10T13:55:36Z", "2023-10-10 13:55" (minutes) and
// "2023-10-10" (the day).
std::string IsoTime(std::int64_t T);
std::string MinuteText(std::int64_t T);
std::string DayText(std::int64_t Day);
// IsoTime's, MinuteText's and DayText's texts appended to Out.
void AppendIsoTime(std::string& Out, std::int64_t T);
void AppendMinuteText(std::string& Out, std::int64_t T);
void AppendDayText(std::string& Out, std::int64_t Day);
// <time datetime="IsoTime">MinuteText</time> appended to Out.
void AppendTimeElement(std::string& Out, std::int64_t T);
// Whole days (or hours) since 1970 of T, rounding down also before 1970.
inline std::int64_t DayOf(std::int64_t T) { return T >= 0 ? T / 86400 : -((-T + 86399) / 86400); }
inline std::int64_t HourOf(std::int64_t T) { return T >= 0 ? T / 3600 : -((-T + 3599) / 3600); }

// The host of an absolute http(s) URL (or of "//host/..."), in lower case without a port;
// empty for anything else.
std::string HostOf(const std::string& URL);
// Name in lower case, without a ":port".
std::string BareHost(const std::string& Name);

// A stable 64-bit hash of the bytes (FNV-1a), the same on every machine and run.
std::uint64_t StableHash(const char* P, std::size_t N);

}  // namespace report

#endif  // LOGREPORT_PLUGINS_SUPPORT_REPORTTEXT_H
