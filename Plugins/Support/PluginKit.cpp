/*
 * Joins the frequency, name and filter text without separators: 60, Pages and an empty filter text
 * give 60Pages.
 */
#include "PluginKit.h"

#include "VarTable.h"

namespace kit {

String FullName(Table<CSString, VTExp*>& Params, const String& Name, const FilterHandle& DefaultFilter,
                int UpdateFreq) {
  String Filt;
  if (Params[CSString("Filter")] != nullptr) {
    Filt = Params[CSString("Filter")]->GetStringValue();
  } else {
    Filt = DefaultFilter.ToParamStr();
  }
  return String::IntToStr(UpdateFreq) + Name + Filt;
}

}  // namespace kit
