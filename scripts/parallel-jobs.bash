# Sourced by the scripts. parallel_jobs NAME: the number of parallel jobs,
# CMAKE_BUILD_PARALLEL_LEVEL or one per core; a value that is no count of
# jobs is refused in NAME's words (status 2).
parallel_jobs() {
  local jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
  if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
    echo "$1: CMAKE_BUILD_PARALLEL_LEVEL must be a number of jobs, not \"$jobs\"" >&2
    return 2
  fi
  printf '%s\n' "$jobs"
}
