# Fuzz target: vemtool check on arbitrary data files, which runs the
# converter's readers with every hook set and reads on after each broken
# record. Seeds and dictionary are the converter's.
# Sourced by fuzz/run.sh; the paths are relative to the repository root.
binary=vemtool  # in build-fuzz/
args=(check @@ --format json)
dict=fuzz/appdbvem/appdbvem.dict
seeds=fuzz/appdbvem/seeds.sh
