// The mark of the toolbox's public calls. libkorvani-toolbox.so is built with hidden
// visibility: it exports what carries TB_API and nothing else.
#pragma once

#define TB_API __attribute__((visibility("default")))
