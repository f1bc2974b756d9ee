#include <sys/time.h>
#include <cstdio>
