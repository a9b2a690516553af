#include "app/startup.h"

int main() { return tesmira::run_tesmira(); }
