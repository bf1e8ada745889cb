#include "app/check.h"

#include <cstdio>

int check_production() {
    printf("check: nothing to check yet\n");
    return 0;
}
