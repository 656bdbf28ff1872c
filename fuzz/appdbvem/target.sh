# Fuzz target: the converter on a data file and a conversion table.
# Input: the data file, then optionally a NUL byte and the conversion table.
# Sourced by fuzz/run.sh; the paths are relative to the repository root.
binary=fuzz/appdbvem_fuzz     # in build-fuzz/; made by fuzz/CMakeLists.txt
args=(fuzz)                   # the input comes on stdin; "@@" would name it as a file
dict=fuzz/appdbvem/appdbvem.dict
seeds=fuzz/appdbvem/seeds.sh  # seeds.sh OUTDIR writes the seed corpus
