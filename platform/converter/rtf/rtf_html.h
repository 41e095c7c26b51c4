// The body inside an RTF document: Outlook wraps a received HTML body (\fromhtml1) or plain
// text body (\fromtext) in RTF and keeps only that; the original comes back out of the tags
// and text the wrapper marked. RTF written as RTF gets a rough plain text for a fallback.
#ifndef ZARVO_PLATFORM_CONVERTER_RTF_RTF_HTML_H_
#define ZARVO_PLATFORM_CONVERTER_RTF_RTF_HTML_H_

#include <string>

namespace converter {

enum class RtfOrigin { Html, Text, Native };

struct RtfBody {
  RtfOrigin origin = RtfOrigin::Native;
  // UTF-8: the HTML for Html, the text for Text, a rough plain rendering for Native. Line
  // breaks (\par, \line) are CRLF.
  std::string text;
};

// Reads the body out of `rtf`. 8-bit bytes (\'hh and raw) are read in the document's code
// page (\ansicpg, else what \ansi, \mac, \pc or \pca imply).
RtfBody ExtractRtfBody(const std::string& rtf);

}  // namespace converter

#endif  // ZARVO_PLATFORM_CONVERTER_RTF_RTF_HTML_H_
