#include "app/LoaderKinds.h"

namespace mu {

LoaderKindId LoaderKindOf(std::string_view mainFile) {
  const LoaderKindRow* found = nullptr;
  for (const LoaderKindRow& row : kLoaderKinds) {
    if (row.Extension.empty() || mainFile.find(row.Extension) == std::string_view::npos) continue;
    // Ambiguous names keep the kind they have always been given.
    if (found) return LoaderKindId::HexFile;
    found = &row;
  }
  return found ? found->Id : LoaderKindId::OtherFile;
}

}  // namespace mu
