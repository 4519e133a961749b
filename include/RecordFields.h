#ifndef LOGREPORT_RECORDFIELDS_H
#define LOGREPORT_RECORDFIELDS_H

// The Id under which a page plug-in offers RecordFields through GetExtension.
constexpr char kRecordFieldsId[] = "logreport.RecordFields/1";

// The fields of an access record beyond status and URL (AccessFormatPlugin's GetMethod and
// the others after it), as bits.
enum RecordField : unsigned {
  kFieldMethod = 1u << 0,
  kFieldTime = 1u << 1,
  kFieldReferrer = 1u << 2,
  kFieldUserAgent = 1u << 3,
  kFieldVirtualHost = 1u << 4,
  kFieldClientAddress = 1u << 5,
  kFieldResponseSize = 1u << 6,
};

// A host interface a page plug-in offers through GetExtension(kRecordFieldsId) when it reads
// record fields beyond status and URL.  Reading them costs the host work for every record, so it
// does so only when a loaded plug-in names them here; for a run without such a plug-in every
// record answers false for them.  Called once, before the first record.
class RecordFields {
 public:
  // The RecordField bits of the fields the plug-in reads.
  virtual unsigned GetRecordFields() const = 0;

 protected:
  ~RecordFields() {}
};

#endif  // LOGREPORT_RECORDFIELDS_H
