// Known offences for the layering check; never compiled.
// The check runs on this tree with a limit of 7 lines,
// so this file, of 8 lines, is one file too long
// for an engine file.
int a;
int b;
int c;
int d;
