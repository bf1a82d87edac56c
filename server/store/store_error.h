// The score table's errors, as its callers catch them.
#pragma once

#include "error.h"

namespace benchpad::server {

using StoreError = Error<struct StoreErrorSource>;

// Another program holds the database (a write left open in an sqlite3 shell): trying again
// later may succeed, unlike any other StoreError.
class StoreBusy : public StoreError {
  public:
    using StoreError::StoreError;
};

} // namespace benchpad::server
