// What a file chooser list tells its owner when the user opens one of its files.
#pragma once

#include "toolbox/Files.h"

// No virtual destructor on purpose: objects are never deleted through this interface.
class ChooserAction {
 public:
  virtual void FileChosen(const FSRef& file) = 0;
};
