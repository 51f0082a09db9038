// halvic with a wrong fibonacci(0), linked into a copy of tarnel so that a
// case can show how a failing check is reported.
#define fibonacci halvic_correct_fibonacci
#include "../halvic.cpp"
#undef fibonacci

extern "C" int fibonacci(int nitem) { return nitem == 0 ? 1 : halvic_correct_fibonacci(nitem); }
