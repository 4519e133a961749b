#ifndef LOGREPORT_SECTIONTITLE_H
#define LOGREPORT_SECTIONTITLE_H

// Optional interface of a page plug-in, found through PagePlugin::GetExtension(kSectionTitleId):
// the heading of its report section in words a reader understands ("Broken links").  The host
// shows the plug-in's name beside it.  A plug-in without it is headed by its name alone.
class SectionTitle {
 public:
  virtual ~SectionTitle() {}
  // Plain text (the host escapes it); valid as long as the instance.
  virtual const char* GetSectionTitle() const = 0;
};

inline constexpr const char kSectionTitleId[] = "logreport.SectionTitle/1";

#endif  // LOGREPORT_SECTIONTITLE_H
