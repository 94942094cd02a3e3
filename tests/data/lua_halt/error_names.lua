-- Runtime errors and tracebacks name their variables and functions as without halts: the erring
-- instruction follows a halted one, or ends its function on a halted line.
local function try(f, ...)
  print(pcall(f, ...))
end

try(function()
  return undefinedglobal.field
end)
try(function(t)
  t.method(1)
end, {})
try(function(t)
  t:method()
end, {})
local up
try(function()
  return up
    + 1
end)
try(function()
  local a
  return a .. "x"
end)
try(function()
  return #nothing
end)
try(function(t)
  return t.a.b.c
end, {a = {}})

local function inner()
  error("boom")
end
function outer()
  inner()
end
print(select(2, xpcall(outer, debug.traceback)))

local t = {}
function t.method()
  local info = debug.getinfo(2, "nSl")
  return info.name, info.namewhat, info.currentline
end
function caller()
  return (t.method())
end
print(caller())
print(debug.traceback("here", 1))
