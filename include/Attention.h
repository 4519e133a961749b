#ifndef LOGREPORT_ATTENTION_H
#define LOGREPORT_ATTENTION_H

#include <cstddef>

#include "QDString.h"
#include "Table.h"

class VTExp;

// The name under which PagePlugin::GetExtension offers an Attention.
constexpr char kAttentionId[] = "logreport.Attention/1";

// The lists at the top of the page, of what an admin should look at first.
enum class AttentionKind {
  NewBrokenLink,   // a broken link first seen in this run (only with a state)
  ServerError,     // a URL that ended with a 5xx status
  LinkedFromSite,  // a broken link that a page of the site itself links to (an on-site referrer)
};

// One row of a section named in an attention list.  Texts are bytes as counted (the host
// mends and escapes them); pointers need only live for the call.
struct AttentionItem {
  int Status = 0;
  const char* URL = "";
  std::size_t URLLength = 0;
  const char* Host = "";  // virtual host; empty when the section shows none
  std::size_t HostLength = 0;
  long long Hits = 0;
  // The referrer that brought most of the row's hits (for LinkedFromSite: of those on the
  // site); NoReferrer when most came without one; neither when none is known.
  const char* Referrer = nullptr;
  std::size_t ReferrerLength = 0;
  bool NoReferrer = false;
  // The id of the element of the section's table that shows this row (without '#'), unique in
  // the page; null when the section does not show it.
  const char* Anchor = nullptr;
};

// The host's end: per kind the plug-in knows, Count once, then its items, most hits first.
class AttentionSink {
 public:
  // Rows: how many rows of the section are of Kind, whether or not they are all handed over.
  virtual void Count(AttentionKind Kind, long long Rows) = 0;
  virtual void Item(AttentionKind Kind, const AttentionItem& Item) = 0;

 protected:
  virtual ~AttentionSink() {}
};

// A page plug-in's rows that need attention, for the block at the top of the page.  Offered
// through GetExtension(kAttentionId), owned by the instance.  The host calls it once, after
// counting and before the instance's OutputHTML, which then shows every row it named with the
// anchor it gave (also a row past MaxListLength).  Called on the host's thread.
class Attention {
 public:
  // Hands Out each kind the plug-in knows, with at most Limit items each.  IdPrefix (copied;
  // letters, digits and '-') starts every anchor, so that the anchors of sections differ.
  virtual void WriteAttention(AttentionSink& Out, int Limit, const char* IdPrefix, Table<CSString, VTExp*>& Params) = 0;

 protected:
  virtual ~Attention() {}
};

#endif  // LOGREPORT_ATTENTION_H
