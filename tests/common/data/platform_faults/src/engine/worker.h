#pragma once
#include <pthread.h>
#include <thread>
