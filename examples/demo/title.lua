-- The demo's title menu and its timed defaults. The menu's buttons are layers whose clicks jump to the
-- script's labels; a wait the script ends with [stop] goes on by itself to a default label when nobody has
-- chosen in time, so the demo plays to its end untouched.

local menu = {
  {id = 'start', file = 'image/button_start.png', left = '150', top = '380', label = 'start'},
  {id = 'name', file = 'image/button_name.png', left = '410', top = '380', label = 'name'},
  {id = 'load', file = 'image/button_load.png', left = '150', top = '450', label = 'continue'},
  {id = 'settings', file = 'image/button_settings.png', left = '410', top = '450', label = 'settings'},
}

local deadline = nil
local fallback = nil
local waits = 0
-- A sound channel the wait listens to, the label it goes to when that channel plays, and when it looked last.
local channel = nil
local heard = nil
local looked = 0

-- Only a script stopped at the choice is moved on: not one in a transition, a dialog or a text box.
function demo_tick(obj)
  if deadline == nil then return end
  if obj:getScriptStatus() ~= 3 then return end
  local label = fallback
  local listened = channel
  if channel ~= nil and obj:now() >= looked + 100 then
    looked = obj:now()
    obj:tag{'var', name = 'demo_sound', system = 'get_sound_info', id = channel}
    if tonumber(obj:var('demo_sound.playing')) ~= 0 then label = heard end
  end
  if label == fallback and obj:now() < deadline then return end
  demo_untimed(obj)
  if label == heard then
    obj:debug('Velisto demo: heard ' .. listened .. ', going on to ' .. label)
  else
    obj:debug('Velisto demo: nobody chose, going on to ' .. label)
  end
  obj:tag{'jump', label = label}
  obj:setScriptStatus(0)
end

-- [calllua function=demo_timed label=... time=...]: after time milliseconds the stopped script jumps to label;
-- with channel=... heard=..., it jumps to heard as soon as that sound channel plays.
function demo_timed(obj, t)
  deadline = obj:now() + tonumber(t.time)
  fallback = t.label
  channel = t.channel
  heard = t.heard
  waits = waits + 1
  obj:debug('Velisto demo: choice ' .. waits .. ' goes on to ' .. fallback .. ' in ' .. t.time .. ' ms')
  obj:setEventHandler{onEnterFrame = 'demo_tick'}
end

function demo_untimed(obj)
  deadline = nil
  channel = nil
  obj:setEventHandler{onEnterFrame = ''}
end

function demo_title(obj)
  for _, entry in ipairs(menu) do
    local id = 'menu.' .. entry.id
    obj:tag{'lyc', id = id, file = entry.file}
    obj:tag{'lyprop', id = id, left = entry.left, top = entry.top}
    obj:tag{'lyevent', id = id, type = 'click', mode = 'init', label = entry.label}
  end
end
