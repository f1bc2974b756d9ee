#pragma once
#include <thread>
  #  include <pthread.h>
