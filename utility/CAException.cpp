/*
 * Carries one error number unchanged from the throw to the catcher.
 */
#include "utility/CAException.h"

CAException::CAException(SInt32 error) : mError(error) {}

SInt32 CAException::GetError() const { return mError; }
