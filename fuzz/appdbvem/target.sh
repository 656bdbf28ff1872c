# Fuzz target: the converter on a data file and a conversion table.
# Input: the data file, then optionally a NUL byte and the conversion table.
# Sourced by fuzz/run.sh; the paths are relative to the repository root.
binary=appdbvem_fuzz          # CMake target in fuzz/CMakeLists.txt
args=(fuzz)                   # the driver writes fuzz.dat and appdbvem.ini
dict=fuzz/appdbvem/appdbvem.dict
seeds=fuzz/appdbvem/seeds.sh  # seeds.sh OUTDIR writes the seed corpus
