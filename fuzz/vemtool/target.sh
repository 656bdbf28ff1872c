# Fuzz target: vemtool's image reader and flash map on arbitrary images.
# Sourced by fuzz/run.sh; the paths are relative to the repository root.
binary=vemtool  # in build-fuzz/
args=(info @@)
dict=fuzz/vemtool/vemtool.dict
seeds=fuzz/vemtool/seeds.sh
