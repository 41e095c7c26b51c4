// Composing MIME text from a message's pieces: the fields, the header end, and the segments
// in pre-order, each segment's depth telling which open multiparts it closes and whose next
// delimiter goes before it. No recursion: stored segments may nest deeply.
#include <string>
#include <string_view>
#include <vector>

#include "platform/nnotes/mime_tree.h"

namespace nnotes {
namespace {

// Collects composed text in one string.
class StringSink : public TextSink {
 public:
  explicit StringSink(std::string* out) : out_(out) {}
  void Append(std::string_view piece) override { out_->append(piece); }

 private:
  std::string* out_;
};

size_t ComposedSize(const MimeMessage& message) {
  size_t size = message.headerEnd.size();
  for (const HeaderField& field : message.fields)
    size += field.name.size() + 1 + field.rawValue.size() + field.stray.size();
  for (const MimeSegment& segment : message.segments) {
    size += segment.header.size() + segment.body.size() + segment.closing.size();
    for (const std::string& delimiter : segment.delimiters)
      size += delimiter.size();
  }
  return size;
}

MimeSegmentView ViewOf(const MimeSegment& segment) {
  MimeSegmentView view;
  view.depth = segment.depth;
  view.header = segment.header;
  view.body = segment.body;
  view.delimiters.assign(segment.delimiters.begin(), segment.delimiters.end());
  view.closing = segment.closing;
  view.multipart = segment.multipart;
  return view;
}

}  // namespace

void MessageComposer::AddField(std::string_view name, std::string_view rawValue,
                               std::string_view stray) {
  out_->Append(name);
  out_->Append(":");
  out_->Append(rawValue);
  out_->Append(stray);
}

void MessageComposer::AddHeaderEnd(std::string_view headerEnd) {
  out_->Append(headerEnd);
}

void MessageComposer::AddSegment(const MimeSegmentView& segment) {
  while (!open_.empty() && open_.back().depth >= segment.depth) {
    Close(open_.back());
    open_.pop_back();
  }
  if (!open_.empty()) {
    OpenMultipart& parent = open_.back();
    if (parent.written < parent.delimiters.size())
      out_->Append(parent.delimiters[parent.written++]);
  }
  out_->Append(segment.header);
  out_->Append(segment.body);
  open_.push_back({segment.depth,
                   std::vector<std::string>(segment.delimiters.begin(), segment.delimiters.end()),
                   std::string(segment.closing), 0});
}

void MessageComposer::Finish() {
  for (auto it = open_.rbegin(); it != open_.rend(); ++it)
    Close(*it);
  open_.clear();
}

// Writes what a segment still owes after its children: unused delimiters, then the closing.
void MessageComposer::Close(const OpenMultipart& open) {
  for (size_t i = open.written; i < open.delimiters.size(); ++i)
    out_->Append(open.delimiters[i]);
  out_->Append(open.closing);
}

std::string ComposeMessage(const MimeMessage& message) {
  std::string out;
  out.reserve(ComposedSize(message));
  StringSink sink(&out);
  MessageComposer composer(&sink);
  for (const HeaderField& field : message.fields)
    composer.AddField(field.name, field.rawValue, field.stray);
  composer.AddHeaderEnd(message.headerEnd);
  for (const MimeSegment& segment : message.segments)
    composer.AddSegment(ViewOf(segment));
  composer.Finish();
  return out;
}

}  // namespace nnotes
