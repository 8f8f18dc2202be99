#pragma once
// The read-only section that files pulled in by the assembler (.incbin) go to, for the object
// format of the system the build is for: ELF on Linux, PE/COFF on Windows.
#ifdef _WIN32
#define TEVRA_RODATA_SECTION(name) ".section .rdata$" name ",\"dr\"\n"
#define TEVRA_RODATA_SECTION_END ".text\n"
#else
#define TEVRA_RODATA_SECTION(name) ".section .rodata." name ",\"a\",@progbits\n"
#define TEVRA_RODATA_SECTION_END ".previous\n"
#endif
