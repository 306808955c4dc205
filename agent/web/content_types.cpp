/*
 * Maps a file name to a content type by walking one extension table from the top. The other two
 * functions build on that lookup: one puts the charset into the type, the other tests how the type
 * begins. Types are string literals, so the pointers handed out stay valid for the whole run and
 * are not to be freed.
 */
#include "agent/web/content_types.h"

#include <strings.h>

#include <cstring>

#include "agent/web/html_entities.h"

namespace {

// The dot is part of the extension and has to stay: ".a" matches "lib.a" but not "data", which a
// bare "a" would match too.
struct ContentTypeRow {
    const char* extension;
    const char* type;
};

// Searched in order; the first extension that ends the name wins.
const ContentTypeRow contentTypeTable[] = {
    {".html", "text/html; charset=%s"},
    {".htm", "text/html; charset=%s"},
    {".txt", "text/plain; charset=%s"},
    {".rtx", "text/richtext"},
    {".etx", "text/x-setext"},
    {".tsv", "text/tab-separated-values"},
    {".css", "text/css"},
    {".xml", "text/xml"},
    {".dtd", "text/xml"},
    {".gif", "image/gif"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".jpe", "image/jpeg"},
    {".jfif", "image/jpeg"},
    {".tif", "image/tiff"},
    {".tiff", "image/tiff"},
    {".pbm", "image/x-portable-bitmap"},
    {".pgm", "image/x-portable-graymap"},
    {".ppm", "image/x-portable-pixmap"},
    {".pnm", "image/x-portable-anymap"},
    {".xbm", "image/x-xbitmap"},
    {".xpm", "image/x-xpixmap"},
    {".xwd", "image/x-xwindowdump"},
    {".ief", "image/ief"},
    {".png", "image/png"},
    {".au", "audio/basic"},
    {".snd", "audio/basic"},
    {".aif", "audio/x-aiff"},
    {".aiff", "audio/x-aiff"},
    {".aifc", "audio/x-aiff"},
    {".ra", "audio/x-pn-realaudio"},
    {".ram", "audio/x-pn-realaudio"},
    {".rm", "audio/x-pn-realaudio"},
    {".rpm", "audio/x-pn-realaudio-plugin"},
    {".wav", "audio/wav"},
    {".mid", "audio/midi"},
    {".midi", "audio/midi"},
    {".kar", "audio/midi"},
    {".mpga", "audio/mpeg"},
    {".mp2", "audio/mpeg"},
    {".mp3", "audio/mpeg"},
    {".mpeg", "video/mpeg"},
    {".mpg", "video/mpeg"},
    {".mpe", "video/mpeg"},
    {".qt", "video/quicktime"},
    {".mov", "video/quicktime"},
    {".avi", "video/x-msvideo"},
    {".movie", "video/x-sgi-movie"},
    {".mv", "video/x-sgi-movie"},
    {".vx", "video/x-rad-screenplay"},
    {".a", "application/octet-stream"},
    {".bin", "application/octet-stream"},
    {".exe", "application/octet-stream"},
    {".dump", "application/octet-stream"},
    {".o", "application/octet-stream"},
    {".class", "application/java"},
    {".js", "application/x-javascript"},
    {".ai", "application/postscript"},
    {".eps", "application/postscript"},
    {".ps", "application/postscript"},
    {".dir", "application/x-director"},
    {".dcr", "application/x-director"},
    {".dxr", "application/x-director"},
    {".fgd", "application/x-director"},
    {".aam", "application/x-authorware-map"},
    {".aas", "application/x-authorware-seg"},
    {".aab", "application/x-authorware-bin"},
    {".fh4", "image/x-freehand"},
    {".fh7", "image/x-freehand"},
    {".fh5", "image/x-freehand"},
    {".fhc", "image/x-freehand"},
    {".fh", "image/x-freehand"},
    {".spl", "application/futuresplash"},
    {".swf", "application/x-shockwave-flash"},
    {".dvi", "application/x-dvi"},
    {".gtar", "application/x-gtar"},
    {".hdf", "application/x-hdf"},
    {".hqx", "application/mac-binhex40"},
    {".iv", "application/x-inventor"},
    {".latex", "application/x-latex"},
    {".man", "application/x-troff-man"},
    {".me", "application/x-troff-me"},
    {".mif", "application/x-mif"},
    {".ms", "application/x-troff-ms"},
    {".oda", "application/oda"},
    {".pdf", "application/pdf"},
    {".rtf", "application/rtf"},
    {".bcpio", "application/x-bcpio"},
    {".cpio", "application/x-cpio"},
    {".sv4cpio", "application/x-sv4cpio"},
    {".sv4crc", "application/x-sv4crc"},
    {".sh", "application/x-shar"},
    {".shar", "application/x-shar"},
    {".sit", "application/x-stuffit"},
    {".tar", "application/x-tar"},
    {".tex", "application/x-tex"},
    {".texi", "application/x-texinfo"},
    {".texinfo", "application/x-texinfo"},
    {".tr", "application/x-troff"},
    {".roff", "application/x-troff"},
    {".man", "application/x-troff-man"},
    {".me", "application/x-troff-me"},
    {".ms", "application/x-troff-ms"},
    {".zip", "application/x-zip-compressed"},
    {".tsp", "application/dsptype"},
    {".wsrc", "application/x-wais-source"},
    {".ustar", "application/x-ustar"},
    {".cdf", "application/x-netcdf"},
    {".nc", "application/x-netcdf"},
    {".doc", "application/msword"},
    {".ppt", "application/powerpoint"},
    {".wrl", "model/vrml"},
    {".vrml", "model/vrml"},
    {".mime", "message/rfc822"},
    {".pac", "application/x-ns-proxy-autoconfig"},
    {".wml", "text/vnd.wap.wml"},
    {".wmlc", "application/vnd.wap.wmlc"},
    {".wmls", "text/vnd.wap.wmlscript"},
    {".wmlsc", "application/vnd.wap.wmlscriptc"},
    {".wbmp", "image/vnd.wap.wbmp"},
};

// Begins with "text", so isTextContentType is true for a name with an unknown extension or none,
// such as "README".
const char* const kDefaultContentType = "text/plain; charset=%s";
// Used for the types that hold a "%s": the .html, .htm and .txt rows and the default.
const char* const kCharset = "iso-8859-1";

// The length test has to come first: for a name shorter than the suffix the subtraction would wrap
// round to a huge offset. For "PAGE.HTM" and ".htm" the offset is 8 - 4 = 4, so ".HTM" is compared
// and matches. A name that is nothing but the extension matches as well.
bool endsWithIgnoringCase(const std::string& name, const char* suffix) {
    const size_t length = std::strlen(suffix);
    return name.size() >= length && strcasecmp(name.c_str() + name.size() - length, suffix) == 0;
}

}  // namespace

// Only the last extension counts: "site.tar.zip" gets the .zip type, and "page.html.bak" falls to
// the default because .bak has no row.
const char* contentTypeFor(const std::string& fileName) {
    for (const ContentTypeRow& row : contentTypeTable) {
        // Each extension has its only dot in front, so two different rows cannot both end the same
        // name: "x.jpeg" ends with ".jpeg" but not with ".jpe". Row order therefore decides only
        // between rows with the same extension.
        if (endsWithIgnoringCase(fileName, row.extension)) return row.type;
    }
    return kDefaultContentType;
}

// "page.htm" gives "text/html; charset=iso-8859-1", while a type without "%s", such as
// "image/png", comes back unchanged.
std::string contentTypeWithCharset(const std::string& fileName) {
    return replaceAll(contentTypeFor(fileName), "%s", kCharset);
}

// Compares four characters, so "text/css" and "text/xml" count as text, but a .js file does not,
// its type being "application/x-javascript".
bool isTextContentType(const std::string& fileName) {
    return std::strncmp(contentTypeFor(fileName), "text", 4) == 0;
}
