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

-- Only a script stopped at the choice is moved on: not one in a transition, a dialog or a text box.
function demo_tick(obj)
  if deadline == nil or obj:now() < deadline then return end
  if obj:getScriptStatus() ~= 3 then return end
  local label = fallback
  demo_untimed(obj)
  obj:debug('Velisto demo: nobody chose, going on to ' .. label)
  obj:tag{'jump', label = label}
  obj:setScriptStatus(0)
end

-- [calllua function=demo_timed label=... time=...]: after time milliseconds the stopped script jumps to label.
function demo_timed(obj, t)
  deadline = obj:now() + tonumber(t.time)
  fallback = t.label
  waits = waits + 1
  obj:debug('Velisto demo: choice ' .. waits .. ' goes on to ' .. fallback .. ' in ' .. t.time .. ' ms')
  obj:setEventHandler{onEnterFrame = 'demo_tick'}
end

function demo_untimed(obj)
  deadline = nil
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
